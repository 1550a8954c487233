#!/usr/bin/env bash
# Runs the local Firebase backend: the Auth emulator (firebase-tools) and the Firestore
# emulator (the Cloud SDK jar, started directly because firebase-tools 15 insists on Java 21).
#
#   backend.sh start  --env FILE --state DIR [--persist]
#   backend.sh stop   --state DIR
#   backend.sh status --state DIR
#
# FILE is the backend.env a build writes (project id, host, ports). DIR holds what this
# script started (run/), the logs (logs/) and, with --persist, the data (data/): start
# imports it, stop exports to it. status exits 0 when both emulators run, 3 otherwise.
set -euo pipefail

REPO="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
RULES="$REPO/firestore.rules"
FIREBASE="$REPO/node_modules/.bin/firebase"
START_TIMEOUT="${OSTREL_BACKEND_START_TIMEOUT:-120}"
STOP_TIMEOUT=60
COMPONENTS=(auth firestore)

export NO_UPDATE_NOTIFIER=1

die() { echo "backend.sh: $*" >&2; exit 1; }
say() { echo "backend.sh: $*"; }

usage() {
    sed -n '5,7p' "${BASH_SOURCE[0]}" | sed 's/^#  */usage: /' >&2
    exit 2
}

# --- processes -------------------------------------------------------------------------
# Each component runs as the leader of its own session, so its children (node, java)
# share its process group and can be stopped together. The pid file also keeps the
# leader's start time, so a reused pid is never mistaken for ours.

# "STATE STARTTIME" of process $1 (fields 3 and 22 of /proc/PID/stat).
proc_stat() {
    local stat fields
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    read -ra fields <<< "${stat##*) }"     # the command name may contain spaces
    echo "${fields[0]} ${fields[19]}"
}

# Live members of process group $1; a killed JVM lingers a while as a zombie.
group_members() {
    ps -e -o pid=,pgid=,stat= | awk -v g="$1" '$2 == g && $3 !~ /^Z/ { print $1 }'
}

pidfile() { echo "$STATE/run/$1.pid"; }

# True while the process group started for component $1 still exists.
running() {
    local file pid started state now
    file="$(pidfile "$1")"
    [ -s "$file" ] || return 1
    read -r pid started < "$file"
    if read -r state now < <(proc_stat "$pid") && [ "$state" != Z ]; then
        [ "$now" = "$started" ]
    else
        [ -n "$(group_members "$pid")" ]   # the leader is gone, but children may live on
    fi
}

# launch NAME CMD... : starts CMD in a new session, output to logs/NAME.log.
launch() {
    local name="$1"; shift
    local file; file="$(pidfile "$name")"
    rm -f "$file" "$file.new"
    # shellcheck disable=SC2016  # $$ is the new session leader's pid, expanded there
    setsid bash -c 'echo $$ > "$0"; exec "$@"' "$file.new" "$@" \
        > "$STATE/logs/$name.log" 2>&1 < /dev/null &
    disown   # halt waits for it; keeps bash from reporting it as a job
    local pid=""
    for _ in $(seq 50); do
        [ -s "$file.new" ] && pid="$(cat "$file.new")" && [ -n "$pid" ] && break
        sleep 0.1
    done
    [ -n "$pid" ] || die "could not start $name"
    echo "$pid $(proc_stat "$pid" | cut -d' ' -f2)" > "$file"
    rm -f "$file.new"
}

# halt NAME [SIGNAL]: signals the process group of component NAME (TERM: a clean exit)
# and waits until all of it has ended.
halt() {
    local name="$1" signal="${2:-TERM}" file pid started
    file="$(pidfile "$name")"
    if ! running "$name"; then rm -f "$file"; return 0; fi
    read -r pid started < "$file"
    kill "-$signal" -- "-$pid" 2>/dev/null || true
    for _ in $(seq $((STOP_TIMEOUT * 10))); do
        [ -n "$(group_members "$pid")" ] || break
        sleep 0.1
    done
    if [ -n "$(group_members "$pid")" ]; then
        echo "backend.sh: $name did not stop within ${STOP_TIMEOUT}s; killing it" >&2
        kill -KILL -- "-$pid" 2>/dev/null || true
        while [ -n "$(group_members "$pid")" ]; do sleep 0.1; done
    fi
    rm -f "$file"
}

# --- helpers ---------------------------------------------------------------------------

url_host() { case "$1" in *:*) echo "[$1]" ;; *) echo "$1" ;; esac; }

port_in_use() { # host port
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

answers() { # url
    curl -s -o /dev/null --max-time 2 "$1"
}

# First port from $1 upwards that is free and not among the others given.
free_port() {
    local port="$1"; shift
    while port_in_use "$HOST" "$port" || [[ " $* " == *" $port "* ]]; do
        port=$((port + 1))
    done
    echo "$port"
}

find_jar() {
    local jar
    if [ -n "${OSTREL_FIRESTORE_EMULATOR_JAR:-}" ]; then
        echo "$OSTREL_FIRESTORE_EMULATOR_JAR"; return
    fi
    jar="$(dpkg -L google-cloud-cli-firestore-emulator 2>/dev/null \
           | grep '/cloud-firestore-emulator\.jar$' | head -n 1 || true)"
    [ -n "$jar" ] || jar=/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar
    echo "$jar"
}

log_tails() {
    local name
    for name in "${COMPONENTS[@]}"; do
        [ -f "$STATE/logs/$name.log" ] || continue
        echo "----- last lines of $STATE/logs/$name.log -----" >&2
        tail -n 25 "$STATE/logs/$name.log" >&2
    done
}

load_run_env() {
    [ -f "$STATE/run/backend" ] || return 1
    # shellcheck disable=SC1091
    . "$STATE/run/backend"
}

# Writes the Firestore documents to data/firestore through the emulator's export endpoint.
# The emulator ignores --export-on-exit when stopped by a signal, so this runs before stop.
export_firestore() {
    local tmp="$STATE/data/firestore.new" url body
    rm -rf "$tmp"; mkdir -p "$tmp"
    url="http://$(url_host "$HOST"):$FIRESTORE_PORT/emulator/v1/projects/$PROJECT:export"
    body="{\"database\":\"projects/$PROJECT/databases/(default)\",\"export_directory\":\"$tmp\",\"export_name\":\"firestore_export\"}"
    if ! curl -sf --max-time 60 -X POST -H 'Content-Type: application/json' -d "$body" "$url" > /dev/null \
        || [ ! -f "$tmp/firestore_export/firestore_export.overall_export_metadata" ]; then
        rm -rf "$tmp"
        return 1
    fi
    rm -rf "$STATE/data/firestore"
    mv "$tmp" "$STATE/data/firestore"
}

# --- commands --------------------------------------------------------------------------

cmd_start() {
    [ -n "$ENV_FILE" ] || usage
    [ -f "$ENV_FILE" ] || die "no such env file: $ENV_FILE"
    local OSTREL_PROJECT_ID="" OSTREL_EMULATOR_HOST="" OSTREL_AUTH_EMULATOR_PORT="" OSTREL_FIRESTORE_EMULATOR_PORT=""
    # shellcheck disable=SC1090
    . "$ENV_FILE"
    PROJECT="$OSTREL_PROJECT_ID" HOST="$OSTREL_EMULATOR_HOST"
    AUTH_PORT="$OSTREL_AUTH_EMULATOR_PORT" FIRESTORE_PORT="$OSTREL_FIRESTORE_EMULATOR_PORT"
    [ -n "$HOST" ] || die "$ENV_FILE has no emulator host: that build talks to a real Firebase project"
    case "$HOST" in
        127.*|localhost|::1) ;;
        *) die "emulator host '$HOST' is not a loopback address; refusing to expose the emulators" ;;
    esac
    [ -n "$PROJECT" ] || die "$ENV_FILE has no project id"
    [[ "$AUTH_PORT" =~ ^[0-9]+$ && "$FIRESTORE_PORT" =~ ^[0-9]+$ ]] || die "$ENV_FILE has no valid ports"

    mkdir -p "$STATE/run" "$STATE/logs"
    STATE="$(cd "$STATE" && pwd)"       # the emulators need absolute paths

    if running auth || running firestore; then
        if running auth && running firestore; then
            say "already running (state $STATE)"
            local wanted="$PERSIST" PERSIST=0
            load_run_env || true
            [ "$PERSIST" = "$wanted" ] || echo "backend.sh: note: it was started" \
                "$([ "$PERSIST" = 1 ] || echo without) --persist; stop it first to change that" >&2
            return 0
        fi
        die "only part of the backend in $STATE is running; run '$0 stop --state $STATE' first"
    fi

    # Check the tools before anything is started.
    command -v curl > /dev/null || die "curl is missing (apt-get install curl)"
    command -v node > /dev/null || die "node is missing (run scripts/install-deps.sh)"
    [ -x "$FIREBASE" ] || die "firebase-tools is missing: run 'npm ci' in $REPO (scripts/install-deps.sh)"
    command -v java > /dev/null || die "java is missing (apt-get install default-jre-headless)"
    local jar; jar="$(find_jar)"
    [ -f "$jar" ] || die "the Firestore emulator jar is missing ($jar); install the Debian package" \
        "google-cloud-cli-firestore-emulator (from the Google Cloud SDK apt repository)," \
        "or point OSTREL_FIRESTORE_EMULATOR_JAR at cloud-firestore-emulator.jar"
    [ -f "$RULES" ] || die "no rules file at $RULES"

    local port
    for port in "$AUTH_PORT" "$FIRESTORE_PORT"; do
        port_in_use "$HOST" "$port" && die "port $port on $HOST is already in use;" \
            "stop whatever listens there (ss -ltnp | grep :$port) or configure other ports"
    done
    # firebase-tools also needs a hub and a logging port; near the auth port, so that
    # backends of different builds do not collide.
    local hub_port logging_port
    hub_port="$(free_port $((AUTH_PORT + 1)) "$FIRESTORE_PORT")"
    logging_port="$(free_port $((hub_port + 1)) "$FIRESTORE_PORT")"

    cat > "$STATE/run/firebase.json" <<EOF
{
  "emulators": {
    "singleProjectMode": true,
    "auth": { "host": "$HOST", "port": $AUTH_PORT },
    "hub": { "host": "$HOST", "port": $hub_port },
    "logging": { "host": "$HOST", "port": $logging_port },
    "ui": { "enabled": false }
  }
}
EOF
    cat > "$STATE/run/backend" <<EOF
PROJECT='$PROJECT'
HOST='$HOST'
AUTH_PORT='$AUTH_PORT'
FIRESTORE_PORT='$FIRESTORE_PORT'
PERSIST='$PERSIST'
EOF

    local auth_args=() firestore_args=()
    if [ "$PERSIST" = 1 ]; then
        mkdir -p "$STATE/data"
        [ -f "$STATE/data/auth/firebase-export-metadata.json" ] \
            && auth_args+=(--import "$STATE/data/auth")
        auth_args+=(--export-on-exit "$STATE/data/auth")
        local seed="$STATE/data/firestore/firestore_export/firestore_export.overall_export_metadata"
        [ -f "$seed" ] && firestore_args+=(--seed_from_export "$seed")
    fi

    # From here on, a failed start takes down whatever it started. KILL, because a clean
    # exit of a half-started Auth emulator could export over the saved accounts.
    trap 'halt auth KILL; halt firestore KILL; rm -f "$STATE/run/backend" "$STATE/run/firebase.json"' EXIT
    local began=$SECONDS
    # firebase-tools makes its export temp dir in the working directory: keep it in logs/.
    # CI=1 stops it fetching a message of the day from the internet.
    (cd "$STATE/logs" && launch auth env CI=1 "$FIREBASE" emulators:start --only auth \
        --config "$STATE/run/firebase.json" --project "$PROJECT" "${auth_args[@]}")
    launch firestore java -Duser.language=en -cp "$jar" \
        com.google.cloud.datastore.emulator.firestore.CloudFirestore \
        --host "$HOST" --port "$FIRESTORE_PORT" --project_id "$PROJECT" \
        --single_project_mode --rules "$RULES" "${firestore_args[@]}"

    local auth_url firestore_url up_auth=0 up_firestore=0
    auth_url="http://$(url_host "$HOST"):$AUTH_PORT/"
    firestore_url="http://$(url_host "$HOST"):$FIRESTORE_PORT/"
    while [ $((SECONDS - began)) -lt "$START_TIMEOUT" ]; do
        [ $up_auth = 1 ] || { answers "$auth_url" && up_auth=1; } || true
        [ $up_firestore = 1 ] || { answers "$firestore_url" && up_firestore=1; } || true
        [ $up_auth = 1 ] && [ $up_firestore = 1 ] && break
        running auth || { log_tails; die "the Auth emulator exited during start"; }
        running firestore || { log_tails; die "the Firestore emulator exited during start"; }
        sleep 0.5
    done
    if [ $up_auth = 0 ] || [ $up_firestore = 0 ]; then
        log_tails
        die "the emulators did not answer within ${START_TIMEOUT}s (auth: $up_auth, firestore: $up_firestore)"
    fi
    trap - EXIT
    say "up in $((SECONDS - began))s: project $PROJECT, auth $auth_url, firestore $firestore_url"
    [ "$PERSIST" = 0 ] || say "data is kept in $STATE/data"
}

cmd_stop() {
    if [ ! -d "$STATE/run" ]; then say "not running"; return 0; fi
    STATE="$(cd "$STATE" && pwd)"
    local PERSIST=0 status=0
    load_run_env || true
    if [ "$PERSIST" = 1 ] && running firestore; then
        if ! export_firestore; then
            echo "backend.sh: exporting the Firestore data failed; $STATE/data/firestore keeps the previous export" >&2
            status=1
        fi
    fi
    # The Auth emulator exports (with --persist) on SIGTERM, before it exits.
    local auth_was_running=0 firestore_was_running=0
    running auth && auth_was_running=1
    running firestore && firestore_was_running=1
    halt auth
    halt firestore
    if [ "$PERSIST" = 1 ] && [ $auth_was_running = 1 ] \
        && ! grep -q "Export complete" "$STATE/logs/auth.log" 2>/dev/null; then
        echo "backend.sh: the Auth emulator did not export its accounts (see $STATE/logs/auth.log)" >&2
        status=1
    fi
    rm -f "$STATE/run/backend" "$STATE/run/firebase.json"
    if [ $auth_was_running = 1 ] || [ $firestore_was_running = 1 ]; then say "stopped"; else say "not running"; fi
    return $status
}

cmd_status() {
    [ -d "$STATE/run" ] || { say "not running"; return 3; }
    local name pid started up=0
    for name in "${COMPONENTS[@]}"; do
        if running "$name"; then
            read -r pid started < "$(pidfile "$name")"
            echo "$name: running (process group $pid)"
            up=$((up + 1))
        else
            echo "$name: stopped"
        fi
    done
    [ $up = ${#COMPONENTS[@]} ] || return 3
}

# --- arguments -------------------------------------------------------------------------

[ $# -ge 1 ] || usage
COMMAND="$1"; shift
ENV_FILE="" STATE="" PERSIST=0
while [ $# -gt 0 ]; do
    case "$1" in
        --env) [ $# -ge 2 ] || usage; ENV_FILE="$2"; shift 2 ;;
        --state) [ $# -ge 2 ] || usage; STATE="$2"; shift 2 ;;
        --persist) PERSIST=1; shift ;;
        -h|--help) usage ;;
        *) echo "backend.sh: unknown argument: $1" >&2; usage ;;
    esac
done
[ -n "$STATE" ] || usage

case "$COMMAND" in
    start) cmd_start ;;
    stop)
        if [ -n "$ENV_FILE" ] || [ "$PERSIST" = 1 ]; then usage; fi
        cmd_stop ;;
    status) cmd_status ;;
    *) usage ;;
esac
