// Remote folder paths as the file panel moves between them, and the names of local paths.

// The folder above `path`: its last non-empty "/"-separated part dropped; "/" stays "/".
export function parentPath(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  parts.pop();
  return '/' + parts.join('/');
}

const withoutTrailingSlashes = (path: string) => path.replace(/\/+$/, '');
const isTilde = (path: string) => path === '~' || path.startsWith('~/');

/**
 * The first folder of a panel whose terminal's folder is not absolute: a "~" folder under the
 * remote home, else the home itself. "~user" names another user's home, which the home of this
 * one says nothing about.
 */
export function homeStartFolder(cwd: string | undefined, home: string): string {
  if (cwd === undefined || !isTilde(cwd)) return home;
  return withoutTrailingSlashes(home) + cwd.slice(1) || '/';
}

/** Whether a typed path needs the remote home to be resolved. */
export function typedPathNeedsHome(typed: string): boolean {
  return isTilde(typed.trim());
}

/**
 * The folder a typed path leads to from `current`, or null when it leads nowhere new. `home` is
 * the remote home ("" when it could not be read).
 */
export function typedPath(typed: string, current: string, home: string): string | null {
  let path = typed.trim();
  if (path === '' || path === current) return null;
  if (isTilde(path)) {
    path = withoutTrailingSlashes(home) + path.slice(1);
    // "~" of the home "/" is the root, not the current folder.
    if (path === '' && home !== '') path = '/';
  }
  if (!path.startsWith('/')) path = `${current}/${path}`;
  path = path.replace(/\/{2,}/g, '/');
  return path === '/' ? path : withoutTrailingSlashes(path);
}

/** The last part of a local path, trailing "/" not counted. */
export function localName(path: string): string {
  const trimmed = withoutTrailingSlashes(path);
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || path;
}
