#!/bin/sh
# Stand-in for the platterly engine in the helper's tests. The tests install
# it as "platterly" with its SHA-256 beside it; @DIR@ is replaced by the
# test's folder. The disk of the command line picks the behaviour, and every
# run leaves the file "ran" behind, so a test can tell that nothing ran.
dir=@DIR@
echo "$*" >> "$dir/ran"
# The file "pid" with this process's id, there only once it is whole: the
# tests read it as soon as it is there.
record_pid() {
  echo $$ > "$dir/pid.part" && mv -f "$dir/pid.part" "$dir/pid"
}
if [ "$1" = rescue ]; then
  # The stub makes a file where the engine makes the image and its map: in
  # the folder that comes open as descriptor 3 (-folder-fd 3), or else, as
  # an engine without it would, in the folder its path names now.
  case " $* " in
    *" -folder-fd 3 "*) folder=/proc/$$/fd/3 ;;
    *) folder=$(dirname "$4") ;;
  esac
  : > "$folder/made-by-engine" || exit 98
fi
case "$3" in
  sda)  # lines, an empty line, and an unterminated rest; status 0
    printf 'a\n\nb\r\n'
    printf 'rest' ;;
  sdb)  # what the engine was given: environment, folder, input, arguments
    tr '\0' '\n' < /proc/$$/environ
    echo "cwd=$(pwd)"
    echo "stdin=$(readlink /proc/$$/fd/0)"
    echo "args=$*" ;;
  sdc)  # a failure with a message on standard error
    echo '{"type":"error","error":"something failed"}'
    echo 'Error: something failed' >&2
    exit 1 ;;
  sdd)  # the exit status given by -slow, nothing on standard error
    exit "$5" ;;
  sdl)  # an error event longer than the log shows
    printf '{"type":"error","error":"%s"}\n' "$(printf '%01000d' 0)"
    exit 1 ;;
  sde)  # killed by a signal after one line
    echo line
    echo 'dying' >&2
    kill -9 $$ ;;
  sdf)  # runs until terminated
    trap 'echo terminated > "$dir/terminated"; echo stopped; exit 130' TERM
    echo started
    while :; do sleep 0.05; done ;;
  sdi)  # ignores SIGTERM, as an engine hung in an open seems to: only
        # SIGKILL ends it (and its sleep, which inherits the ignored signal)
    trap '' TERM
    record_pid
    echo started
    while :; do sleep 0.05; done ;;
  sdo)  # output without end, and killed after a second by a process of
        # its own (which holds none of its pipes): a caller that reads none
        # of it must not leave it a zombie
    record_pid
    ( sleep 1; kill -9 $$ ) < /dev/null > /dev/null 2>&1 &
    exec yes 'output that nobody reads ..................................................' ;;
  sdp)  # output without end, until a signal ends it
    record_pid
    exec yes 'output that nobody reads ..................................................' ;;
  sdh)  # every descriptor the engine holds, and what it is
    for f in /proc/$$/fd/*; do echo "fd ${f##*/} $(readlink "$f")"; done ;;
  sdg)  # more standard error than the helper keeps
    i=0
    while [ $i -lt 100 ]; do
      echo "noise line $i ........................................................................................................" >&2
      i=$((i + 1))
    done
    printf '  last words\n\n' >&2
    exit 2 ;;
  *)
    echo "stub: unknown disk $3" >&2
    exit 99 ;;
esac
