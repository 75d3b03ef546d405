# Sourced by the scripts that run the vendor's release tool as a service.

# start_release_service TOOL LOG OPTION...: starts "TOOL serve OPTION...", its output in LOG,
# and returns once it listens; its process is then $release_service. When it ends before it
# listens (a port taken, a key it cannot read), prints its log and exits the script.
start_release_service() {
    local tool=$1 log=$2
    shift 2
    "$tool" serve "$@" >"$log" 2>&1 &
    release_service=$!
    until grep -q "^Listening on " "$log" 2>/dev/null; do
        if ! kill -0 "$release_service" 2>/dev/null; then
            echo "The release service did not start:" >&2
            cat "$log" >&2
            exit 1
        fi
        sleep 0.1
    done
}
