// Remote folder paths as the file pane moves between them.

// The folder above `path`: its last non-empty "/"-separated part dropped; "/" stays "/".
export function parentPath(path: string): string {
  const parts = path.split('/').filter((p) => p !== '');
  parts.pop();
  return '/' + parts.join('/');
}

// A size in bytes as a short text (B, KiB, MiB, GiB).
export function sizeText(size: number): string {
  const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = size;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${size} B` : `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}
