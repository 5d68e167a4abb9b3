// Which remote folder the word being typed calls for, how that folder resolves to an absolute
// path, and how a listed name is typed back into the shell.
import { COMMAND_SPECS } from './specs';
import type { ListingRequest, ParsedLine } from './types';

/** Commands whose arguments are files. */
const FILE_COMMANDS: ReadonlySet<string> = new Set(
  ('cd pushd ls ll la cat less more tail head vim vi nvim nano emacs mcedit rm cp mv chmod chown chgrp ln ' +
    'touch mkdir rmdir source . bash sh zsh python python3 node perl ruby php tar unzip zip gzip gunzip zcat ' +
    'xz bzip2 du stat file diff cmp grep egrep zgrep sed awk sort uniq wc md5sum sha1sum sha256sum scp rsync ' +
    'find bat jq yq tree realpath readlink truncate shred dos2unix base64 xxd hexdump strings ldd openssl')
    .split(' '),
);
/** Sub-commands whose arguments are files, by command. */
const FILE_SUBCOMMANDS: ReadonlyMap<string, ReadonlySet<string>> = new Map([
  ['git', new Set(['add', 'diff', 'restore', 'rm', 'mv', 'checkout', 'log', 'blame', 'show'])],
  ['docker', new Set(['cp', 'build'])],
  ['kubectl', new Set(['apply', 'create', 'diff'])],
]);
/** Commands that take only folders. */
const FOLDER_COMMANDS: ReadonlySet<string> = new Set(['cd', 'pushd', 'rmdir']);

const NO_LISTING = /[$`*?{]/;

function takesFiles(command: string, args: readonly string[]): boolean {
  if (FILE_COMMANDS.has(command)) return true;
  const sub = args.find((a) => !a.startsWith('-'));
  return sub !== undefined && (FILE_SUBCOMMANDS.get(command)?.has(sub) ?? false);
}

function unescape(raw: string): string {
  return raw.replace(/\\(.)/gs, '$1');
}

export function listingFor(parsed: ParsedLine): ListingRequest | null {
  const word = parsed.current;
  const raw = word.raw;
  if (word.quoted || word.unterminated || NO_LISTING.test(raw)) return null;
  if (raw.startsWith('-') || raw.startsWith('"') || raw.startsWith("'")) return null;
  const hasSlash = raw.includes('/');
  const command = parsed.command;
  if (parsed.commandPosition) {
    if (!hasSlash) return null;
  } else {
    // The value of a wrapper's option (sudo -u …) is no file.
    if (command === null) return null;
    const pathLike = hasSlash || raw.startsWith('~') || raw.startsWith('.');
    const wanted = pathLike || takesFiles(command, parsed.args) || (!COMMAND_SPECS.has(command) && raw !== '');
    if (!wanted) return null;
  }
  if (raw.startsWith('~') && raw[1] !== '/') return null;
  const cut = raw.lastIndexOf('/') + 1;
  const folderRaw = raw.slice(0, cut);
  const folder = unescape(folderRaw);
  const root = folder.startsWith('/') ? 'absolute' : folder.startsWith('~/') ? 'home' : 'cwd';
  return {
    folderRaw,
    folder,
    base: unescape(raw.slice(cut)),
    root,
    foldersOnly: !parsed.commandPosition && command !== null && FOLDER_COMMANDS.has(command),
  };
}

/** "/a/./b/../c" → "/a/c"; the root stays "/". */
function normalise(path: string): string {
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return '/' + parts.join('/');
}

/** The absolute folder a request lists, or null while the home or working folder it needs is
 * not known. */
export function listingPath(req: ListingRequest, home: string | null, cwd: string | null): string | null {
  if (req.root === 'absolute') return normalise(req.folder);
  if (req.root === 'home') return home === null ? null : normalise(`${home}/${req.folder.slice(2)}`);
  if (cwd === null) return null;
  let base = cwd;
  if (cwd.startsWith('~')) {
    if (home === null) return null;
    base = `${home}/${cwd.slice(1)}`;
  }
  if (!base.startsWith('/')) return null;
  return normalise(`${base}/${req.folder}`);
}

const SHELL_SPECIAL = new Set(['\\', "'", '"', '$', '`', '&', ';', '|', '(', ')', '<', '>', '*', '?', '[', ']', '{', '}', '!', '#']);

const NEEDS_ESCAPE = /[\s\\'"$`&;|()<>*?[\]{}!#]|^~/;

export function shellEscape(name: string): string {
  if (!NEEDS_ESCAPE.test(name)) return name;
  let out = '';
  for (let i = 0; i < name.length; i++) {
    const ch = name[i];
    if (SHELL_SPECIAL.has(ch) || /\s/.test(ch) || (i === 0 && ch === '~')) out += '\\';
    out += ch;
  }
  return out;
}

/** A listed name may be typed: no control character (C0, DEL, C1), which the shell would take as
 * a key, and nothing that is not one plain name. */
export function offerableName(name: string): boolean {
  if (name === '' || name.includes('/')) return false;
  for (let i = 0; i < name.length; i++) {
    const code = name.charCodeAt(i);
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) return false;
  }
  return true;
}
