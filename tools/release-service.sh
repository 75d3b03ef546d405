# Sourced by the scripts that run the vendor's release tool as a service.

# start_release_service TOOL LOG OPTION...: starts "TOOL serve OPTION...", its output in LOG,
# and returns once it listens; its process is then $release_service. When it ends before it
# listens (a port taken, a key it cannot read), or does not listen within a minute, prints its
# log and exits the script.
start_release_service() {
    local tool=$1 log=$2 deadline=$((SECONDS + 60))
    shift 2
    "$tool" serve "$@" >"$log" 2>&1 &
    release_service=$!
    until grep -q "^Listening on " "$log" 2>/dev/null; do
        if ! kill -0 "$release_service" 2>/dev/null; then
            echo "The release service did not start:" >&2
            cat "$log" >&2
            exit 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "The release service did not listen within a minute:" >&2
            cat "$log" >&2
            kill "$release_service" 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done
}

# stop_release_service PID: stops the service and returns once it has ended; when it has not
# ended a minute after it was asked, kills it, says so and exits the script.
stop_release_service() {
    local service=$1 deadline=$((SECONDS + 60))
    kill "$service" 2>/dev/null || true
    while kill -0 "$service" 2>/dev/null; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "The release service did not end within a minute of being asked to: $(ps -o stat=,args= -p "$service" || true)" >&2
            kill -KILL "$service" 2>/dev/null || true
            exit 1
        fi
        sleep 0.1
    done
    wait "$service" 2>/dev/null || true
}
