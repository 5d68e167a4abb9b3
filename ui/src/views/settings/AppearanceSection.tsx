// Settings > appearance as far as the theme and the terminal font go; the settings window
// places it among its sections.
import { FontPicker } from './FontPicker';
import { ThemePicker } from './ThemePicker';

export function AppearanceSection() {
  return (
    <div className="settings-section">
      <ThemePicker />
      <FontPicker />
    </div>
  );
}
