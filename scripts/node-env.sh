# Sourced by the other scripts from the checkout's root: the checkout's own Node.js, which
# install-deps.sh puts in .tools/node when the system's is too old for the front end, goes
# first on PATH, so npm, npx, Vite, Vitest and the browser tests all run on it.
if [ -x "$PWD/.tools/node/bin/node" ]; then
  export PATH="$PWD/.tools/node/bin:$PATH"
fi
