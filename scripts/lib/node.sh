# Sourced by the scripts: puts the project's own Node.js first on the PATH when scripts/setup has
# installed one (under .tools/node, for machines whose Node.js is missing or older than the UI's
# tool chain needs).
_tovek_node_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/.tools/node/bin"
if [ -x "$_tovek_node_bin/node" ]; then
  case ":$PATH:" in
    *":$_tovek_node_bin:"*) ;;
    *) export PATH="$_tovek_node_bin:$PATH" ;;
  esac
fi
unset _tovek_node_bin
