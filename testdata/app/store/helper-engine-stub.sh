#!/bin/sh
# Stand-in for the platterly engine behind the real helper in the app's
# helper-runner tests. The tests install it as "platterly" beside the helper
# with its SHA-256; @DIR@ is replaced by the test's folder. The disk of the
# (canonical) command line picks the behaviour.
dir=@DIR@
if [ "$1" = info ]; then
  case "$3" in
    sda)  # the reports of the test's reports.json, a CAUTION among them
      cat "$dir/reports.json"
      exit 4 ;;
    *)  # the engine's failure document, then status 1
      echo "{\"error\":\"disk $3: no such disk\"}"
      echo "Error: disk $3: no such disk" >&2
      exit 1 ;;
  esac
fi
case "$3" in
  sda)  # two progress lines and a result line around a line that is no event; status 0
    echo '{"type":"progress","phase":"read","done":1,"total":4}'
    echo 'not an event'
    echo '{"type":"progress","phase":"read","done":2,"total":4}'
    echo '{"type":"result","message":"all read"}' ;;
  sdb)  # the engine's own error event, then status 1
    echo '{"type":"error","error":"the disk went away"}'
    echo 'Error: the disk went away' >&2
    exit 1 ;;
  sdc)  # runs until terminated
    trap 'echo terminated > "$dir/terminated"; exit 130' TERM
    echo '{"type":"step","message":"started"}'
    while :; do sleep 0.05; done ;;
  sdd)  # takes a second to end after SIGTERM, as an engine finishing a write does
    trap 'sleep 1; echo ended > "$dir/ended"; exit 130' TERM
    echo '{"type":"step","message":"started"}'
    while :; do sleep 0.05; done ;;
  *)
    echo "stub: unknown disk $3" >&2
    exit 99 ;;
esac
