// A dialog's save: whether one is under way (for its button) and the text of the last failure
// (for its error line).
import { useState } from 'react';
import { errorText } from '../../api/errors';

export function useSaving() {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  /** Runs the save; a failure becomes the error line, a success clears it. */
  const run = async (save: () => Promise<void>) => {
    setSaving(true);
    try {
      await save();
      setError('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return { saving, error, setError, run };
}
