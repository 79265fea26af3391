#!/usr/bin/env bash
# End-to-end test of TolvanixSvc.exe as a Windows service under Wine's service manager, in a
# fresh Wine prefix of its own:
#   1. sc create / start; queries over loopback; pause, continue, interrogate; settings changed
#      while it runs; sc stop; ServiceLog.log; a failed start (bad port, port in use); a start by
#      hand; sc delete;
#   2. the same life through the program's own INSTALL / UNINSTALL switches, with SILENT;
#   3. with the Linux service program given: the same queries to a fresh start of each program,
#      whose replies must be the same bytes.
# Usage: service_e2e.sh <TolvanixSvc.exe> <service_control.exe> [<Linux tolvanixsvc>]
# Message boxes are observed through TOLVANIX_MESSAGE_BOX=stdout, the event log through Wine's
# "eventlog" debug channel (ReportEventW lines on the service processes' standard error).
# Every wait is bounded; only 127.0.0.1 is used. TOLVANIX_E2E_KEEP=1 leaves the work directory
# (prefix, program directory, wine.err) in place for a look afterwards.
set -euo pipefail

svc_exe=$(realpath "$1")
control_exe=$(realpath "$2")
linux_svc=${3:+$(realpath "$3")}
wine64=${TOLVANIX_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine64")/wineserver
service=TolvanixSvc

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvanix-e2e.XXXXXX")
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all,err+eventlog
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
linux_pid=
cleanup() {
  [ -n "$linux_pid" ] && kill "$linux_pid" 2>/dev/null && wait "$linux_pid" 2>/dev/null
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
[ -n "${TOLVANIX_E2E_KEEP:-}" ] || trap cleanup EXIT
trap 'exit 143' TERM INT

step() { echo "service_e2e: $*"; }
fail() {
  echo "service_e2e: FAIL: $*" >&2
  if [ -f "$work/wine.err" ]; then
    echo "service_e2e: the event log so far:" >&2
    grep -a 'ReportEventW' "$work/wine.err" >&2 || true
  fi
  exit 1
}
expect_eq() {  # what, actual, expected
  [ "$2" == "$3" ] || fail "$1: got [$2], expected [$3]"
}
expect_has() {  # what, text, part
  [[ "$2" == *"$3"* ]] || fail "$1: [$2] does not contain [$3]"
}
wine() { timeout 60 "$wine64" "$@"; }
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

# A port on 127.0.0.1 on which nothing listens, tried at most 50 times. It is taken below the
# system's range of ephemeral ports, which tests running beside this one bind at random.
ephemeral_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
(( ephemeral_low > 11000 )) || ephemeral_low=32768
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((10000 + RANDOM % (ephemeral_low - 10000)))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port"
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_listening() {  # port: until it accepts, at most 30 s
  for _ in $(seq 60); do listening "$1" && return 0; sleep 0.5; done
  fail "nothing listens on port $1"
}
wait_not_listening() {
  for _ in $(seq 60); do listening "$1" || return 0; sleep 0.5; done
  fail "port $1 still listens"
}

# One connection: sends the bytes (printf %b escapes), prints every line received with its CR
# shown as \r, until max lines came, the server said nothing for 2 s, or it closed; then "--".
converse() {  # port max bytes
  local port=$1 max=$2 line n=0 fd
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || fail "cannot connect to port $port"
  printf '%b' "$3" >&"$fd"
  while ((n < max)) && IFS= read -r -t 2 -u "$fd" line; do
    printf '%s\n' "${line//$'\r'/\\r}"
    n=$((n + 1))
  done
  exec {fd}>&-
  echo "--"
}

status() { wine "$control_exe" "$service" status; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
wait_state() {  # state number: until the service reports it, at most 30 s
  local s
  for _ in $(seq 60); do
    s=$(status) || true
    [ "$(field STATE "$s")" == "$1" ] && { echo "$s"; return 0; }
    sleep 0.5
  done
  fail "service never reached state $1 (last: $s)"
}

write_ini() {  # dir, lines...
  local dir=$1
  shift
  { printf '[Tolvanix]\r\n'; printf '%s\r\n' "$@"; } >"$dir/Tolvanix.ini"
}

# --- a fresh prefix. Its first program boots it, starting the service manager, whose processes
# (and so the services) write to that program's standard error: the event log goes to wine.err.
step "creating a Wine prefix"
mkdir -p "$WINEPREFIX"
# One server for the whole test (a new one would boot the service manager again); it ends by
# itself a minute after the last program, should the cleanup not run.
"$wineserver" -p60 </dev/null >/dev/null 2>&1
message_1063=$(wine "$control_exe" message 1063 2>"$work/wine.err") ||  # the failed connection
  fail "cannot run programs under Wine"                                 # to the service manager
event_log() { grep -a 'ReportEventW' "$work/wine.err" "$@" || true; }

app=$work/app
mkdir -p "$app"
cp "$svc_exe" "$app/TolvanixSvc.exe"
exe_win=$(winpath "$app/TolvanixSvc.exe")
message_1073=$(wine "$control_exe" message 1073)   # the service exists
message_1060=$(wine "$control_exe" message 1060)   # no such service

# ------------------------------------------------------------------------------------------
step "sc create, sc start"
port=$(free_port)
write_ini "$app" "IP=127.0.0.1" "Port=$port"
wine sc create "$service" binpath= "$exe_win" >/dev/null || fail "sc create"
wine sc start "$service" >/dev/null || fail "sc start"
running=$(wait_state 4)
expect_eq "accepted controls while running" "$(field CONTROLS "$running")" 0x7
expect_eq "wait hint" "$(field WAIT_HINT "$running")" 5000
# Running is reported once the start step has switched the server on: no need to probe.

step "queries with the default settings"
expect_eq "default reply" "$(converse "$port" 1 '6193, 23\r\n')" \
  $'6193, 23 : USERID : UNIX : tolvanix\\r\n--'
expect_eq "two queries, one connection" "$(converse "$port" 2 '1, 2\r\n3,4\n')" \
  $'1, 2 : USERID : UNIX : tolvanix\\r\n3, 4 : USERID : UNIX : tolvanix\\r\n--'

step "pause, continue, interrogate"
expect_eq "paused" "$(field STATE "$(wine "$control_exe" "$service" pause)")" 7
expect_eq "a query while paused" "$(converse "$port" 1 '5, 6\r\n')" \
  $'5, 6 : USERID : UNIX : tolvanix\\r\n--'
expect_eq "continued" "$(field STATE "$(wine "$control_exe" "$service" continue)")" 4
expect_eq "interrogated" "$(field STATE "$(wine "$control_exe" "$service" interrogate)")" 4

step "settings changed while it runs: the reply at once, the port at the next start"
other_port=$(free_port)
write_ini "$app" "IP=127.0.0.1" "Port=$other_port" "Ident Reply - Username=changed" \
  "Ident Reply - OS=WIN32"
expect_eq "new reply settings" "$(converse "$port" 1 '7, 8\r\n')" \
  $'7, 8 : USERID : WIN32 : changed\\r\n--'
listening "$other_port" && fail "the changed port listens before a restart"

step "sc stop"
wine sc stop "$service" >/dev/null || fail "sc stop"
stopped=$(wait_state 1)
expect_eq "exit code after a stop" "$(field WIN32_EXIT "$stopped")" 0
wait_not_listening "$port"

step "ServiceLog.log"
# Every line: a time stamp, ": ", the text, CR LF. Lines of one connection keep their order;
# those of a connection that ends and the next one may interleave, so the texts are compared
# as a set of lines.
texts='(Service started|Client (dis)?connected: .*|Ident query by .*)'
logged() { grep -a -o -E "$texts"$'\r''$' "$1" | tr -d '\r'; }
expect_eq "lines with a time stamp, a text and CR LF" \
  "$(grep -a -c -E "^.+: $texts"$'\r''$' "$app/ServiceLog.log")" 14
expect_eq "log lines" "$(wc -l <"$app/ServiceLog.log")" 14
expect_eq "first log line" "$(logged "$app/ServiceLog.log" | head -1)" "Service started"
expected_log=$(printf '%s\n' "Service started" \
  "Client connected: 127.0.0.1" "Client connected: 127.0.0.1" "Client connected: 127.0.0.1" \
  "Client connected: 127.0.0.1" "Client disconnected: 127.0.0.1" \
  "Client disconnected: 127.0.0.1" "Client disconnected: 127.0.0.1" \
  "Client disconnected: 127.0.0.1" "Ident query by 127.0.0.1: tolvanix" \
  "Ident query by 127.0.0.1: tolvanix" "Ident query by 127.0.0.1: tolvanix" \
  "Ident query by 127.0.0.1: tolvanix" "Ident query by 127.0.0.1: changed" | sort)
expect_eq "log texts" "$(logged "$app/ServiceLog.log" | sort)" "$expected_log"
# The stop writes no line: the last one is the end of the last connection.
expect_eq "last log line" "$(logged "$app/ServiceLog.log" | tail -1)" \
  "Client disconnected: 127.0.0.1"

step "a failed start: a port that is not a number"
write_ini "$app" "IP=127.0.0.1" "Port=abc"
wine sc start "$service" >/dev/null || true
failed=$(wait_state 1)
expect_eq "win32 exit code of a failed start" "$(field WIN32_EXIT "$failed")" 1066
expect_eq "service exit code of a failed start" "$(field SERVICE_EXIT "$failed")" 1
expect_has "event log" "$(event_log)" \
  "L\"Service failed on start: 'abc' is not a valid integer value\""

if [ -n "$linux_svc" ]; then
  step "a failed start: the port is taken (by the Linux service program)"
  busy=$(free_port)
  mkdir -p "$work/holder"
  cp "$linux_svc" "$work/holder/tolvanixsvc"
  write_ini "$work/holder" "IP=127.0.0.1" "Port=$busy"
  "$work/holder/tolvanixsvc" >/dev/null 2>&1 &
  linux_pid=$!
  wait_listening "$busy"
  write_ini "$app" "IP=127.0.0.1" "Port=$busy"
  wine sc start "$service" >/dev/null || true
  wait_state 1 >/dev/null
  expect_has "event log" "$(event_log)" \
    'L"Service failed on start: Could not bind socket. Address and port are already in use."'
  kill "$linux_pid"
  wait "$linux_pid" 2>/dev/null || true
  linux_pid=
fi

step "started by hand"
hand_port=$(free_port)
write_ini "$app" "IP=127.0.0.1" "Port=$hand_port"
log_before=$(cat "$app/ServiceLog.log")
rc=0
wine "$app/TolvanixSvc.exe" >"$work/hand.out" 2>"$work/hand.err" || rc=$?
expect_eq "exit code when started by hand" "$rc" 1
expect_has "event log of the start by hand" "$(grep -a ReportEventW "$work/hand.err")" \
  "L\"$message_1063\""
listening "$hand_port" && fail "the program listens when started by hand"
expect_eq "log after the start by hand" "$(cat "$app/ServiceLog.log")" "$log_before"

step "sc delete"
wine sc delete "$service" >/dev/null || fail "sc delete"
status >/dev/null 2>&1 && fail "the service is still registered"

# ------------------------------------------------------------------------------------------
step "INSTALL"
box() {  # expected exit code, switches...: prints what the message boxes showed
  local expected=$1 rc=0
  shift
  out=$(TOLVANIX_MESSAGE_BOX=stdout wine "$app/TolvanixSvc.exe" "$@") || rc=$?
  expect_eq "exit code of $*" "$rc" "$expected"
  printf '%s' "$out"
}
expect_eq "install" "$(box 0 /install)" "Information: Service installed successfully"
config=$(wine "$control_exe" "$service" config)
expect_has "registration" "$config" "TYPE=0x10 START=2 ERROR=1 "
expect_has "registration" "$config" "DISPLAY=Tolvanix Service PATH=\"$exe_win\""
# The error box: the action, the code and the system's text for it.
failed_box() {
  printf 'Error: Service "Tolvanix Service" failed to %s with error: "System Error.  Code: %s.\r\n%s"' \
    "$1" "$2" "$3"
}
expect_eq "install again, silent" "$(box 1 -INSTALL -Silent)" "$(failed_box install 1073 "$message_1073")"
expect_eq "install and uninstall: install wins" "$(box 1 /uninstall /install /silent)" \
  "$(failed_box install 1073 "$message_1073")"

step "the installed service runs"
port=$(free_port)
write_ini "$app" "IP=127.0.0.1" "Port=$port"
wine sc start "$service" >/dev/null || fail "sc start"
wait_state 4 >/dev/null
expect_eq "reply" "$(converse "$port" 1 '113, 6000\r\n')" \
  $'113, 6000 : USERID : UNIX : tolvanix\\r\n--'
wine sc stop "$service" >/dev/null || fail "sc stop"
wait_state 1 >/dev/null
wait_not_listening "$port"

step "UNINSTALL"
expect_eq "uninstall, silent" "$(box 0 /UNINSTALL /SILENT)" ""
status >/dev/null 2>&1 && fail "the service is still registered"
expect_eq "uninstall again" "$(box 1 -uninstall)" "$(failed_box uninstall 1060 "$message_1060")"
expect_eq "install, silent" "$(box 0 /install /silent)" ""
expect_eq "uninstall" "$(box 0 /uninstall)" "Information: Service uninstalled successfully"

# ------------------------------------------------------------------------------------------
# The same queries to a fresh start of a program: random tokens (the service never seeds its
# generator), the account-name tokens, malformed lines, the reply file with the once-only rule,
# and a missing reply file.
transcript() {  # port, settings dir, reply file path as the program names it
  local port=$1 dir=$2 reply_path=$3
  write_ini "$dir" "IP=127.0.0.1" "Port=$port" 'Ident Reply - Username=+?%*-$user-!user'
  converse "$port" 1 '6193, 23\r\n'
  converse "$port" 3 '1, 2\r\n3,4\r\n  65535 ,1\r\n'
  converse "$port" 2 '0, 0\r\n70000, 1\r\n'
  converse "$port" 2 'abc\r\n'
  converse "$port" 2 '-5, 3\r\n'
  printf 'fileuser\r\nsecond\r\n' >"$dir/reply.txt"
  write_ini "$dir" "IP=127.0.0.1" "Port=$port" "Ident from file=1" "Idents twice=1" \
    "Ident from file path=$reply_path" "Ident Reply - Username=+?%*" "Ident Reply - OS=OTHER"
  converse "$port" 3 '1, 1\r\n2, 2\r\n'
  printf 'other' >"$dir/reply.txt"
  converse "$port" 2 '3, 3\r\n'
  rm "$dir/reply.txt"
  converse "$port" 2 '4, 4\r\n'
}

step "queries to the service, fresh from its start"
port=$(free_port)
write_ini "$app" "IP=127.0.0.1" "Port=$port" 'Ident Reply - Username=+?%*-$user-!user'
wine sc create "$service" binpath= "$exe_win" >/dev/null || fail "sc create"
wine sc start "$service" >/dev/null || fail "sc start"
wait_state 4 >/dev/null
windows_replies=$(transcript "$port" "$app" "$(winpath "$app/reply.txt")")
wine sc stop "$service" >/dev/null || fail "sc stop"
wait_state 1 >/dev/null
wine sc delete "$service" >/dev/null || fail "sc delete"
sed 's/^/    /' <<<"$windows_replies"
# The first random characters from the generator's start are those of the worked example.
[[ "$(head -1 <<<"$windows_replies")" == "6193, 23 : USERID : UNIX : Mm1b-"* ]] ||
  fail "first reply: $(head -1 <<<"$windows_replies")"
expect_has "file reply, then the template" "$windows_replies" \
  $'1, 1 : USERID : OTHER : fileuser\\r\n2, 2 : USERID : OTHER : '

if [ -n "$linux_svc" ]; then
  step "the same queries to the Linux service program"
  mkdir -p "$work/linux"
  cp "$linux_svc" "$work/linux/tolvanixsvc"
  port=$(free_port)
  write_ini "$work/linux" "IP=127.0.0.1" "Port=$port" 'Ident Reply - Username=+?%*-$user-!user'
  "$work/linux/tolvanixsvc" >/dev/null 2>&1 &
  linux_pid=$!
  wait_listening "$port"
  linux_replies=$(transcript "$port" "$work/linux" "$work/linux/reply.txt")
  kill "$linux_pid"
  wait "$linux_pid" 2>/dev/null || true
  linux_pid=
  if [ "$windows_replies" != "$linux_replies" ]; then
    diff <(echo "$linux_replies") <(echo "$windows_replies") >&2 || true
    fail "the Windows service's replies differ from the Linux service's (diff: Linux, Windows)"
  fi
fi

step "passed"
