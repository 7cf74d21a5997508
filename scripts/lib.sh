# Shared by the scripts: configure and build one tree.
# usage: pelmar_build <dir> <build type> [cmake options...]
pelmar_build() {
  local dir=$1 type=$2
  shift 2
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  # Configured when the tree is new, was configured with other options, or a
  # source file changed since: besides what CMake watches itself (its own
  # files, the folders it globs), the configure step reads the sources (which
  # use Qt's meta-object macros, which include X11 headers). With nothing
  # changed the build starts at once.
  local options="-G Ninja -DCMAKE_BUILD_TYPE=$type $*"
  local stamp="$root/$dir/.pelmar-configured"
  if [[ ! -f "$root/$dir/build.ninja" || ! -f $stamp || $(<"$stamp") != "$options" ]] ||
     [[ -n $(find "$root/CMakeLists.txt" "$root/cmake" "$root/src" "$root/tests" "$root/bench" \
               -name node_modules -prune -o -newer "$stamp" \
               \( -name '*.cpp' -o -name '*.h' -o -name '*.in' -o -name '*.cmake' -o -name CMakeLists.txt \) \
               -print -quit) ]]; then
    cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
    printf '%s' "$options" >"$stamp"
  fi
  cmake --build "$root/$dir" --parallel "$(nproc)"
}

# Starts Xvfb on a free display and exports DISPLAY; the caller kills $XVFB_PID.
# An optional argument names a file for the server's own messages.
pelmar_start_xvfb() {
  local fifo log=${1:-/dev/null}
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # -noreset: without it the server restarts when its last client leaves,
  # and a client connecting meanwhile (after the xdpyinfo below) is dropped.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset +extension XTEST \
       +extension RANDR 3>"$fifo" >"$log" 2>&1 &
  XVFB_PID=$!
  local num
  read -r -t 20 num <"$fifo" || { echo "Xvfb did not start" >&2; rm -f "$fifo"; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$num"
  # The number comes as soon as the server listens; on a loaded machine the
  # first clients can still be refused, so wait until one gets through.
  local tries=0
  until xdpyinfo >/dev/null 2>&1; do
    (( ++tries > 200 )) && { echo "Xvfb on $DISPLAY does not answer" >&2; return 1; }
    sleep 0.1
  done
}
