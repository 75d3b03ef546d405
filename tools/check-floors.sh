#!/usr/bin/env bash
# Fails, naming each include, when a source of the core includes a header of a higher floor, or
# a GUI header. The floors, lowest first: base, platform, files, release, package, service, transaction,
# install; a source may include headers of its own floor and of those below it.
# tools/check-floors.sh checks the project's core; tools/check-floors.sh FOLDER checks the core
# in FOLDER.
set -euo pipefail
core=${1:-"$(dirname "$0")/../core"}

floors=(base platform files release package service transaction install)
declare -A rank
for i in "${!floors[@]}"; do rank[${floors[$i]}]=$i; done

faults=0
while IFS= read -r -d '' source; do
    relative=${source#"$core"/}
    floor=${relative%%/*}
    if [ -z "${rank[$floor]+set}" ]; then
        echo "$relative: not on any floor of the core (${floors[*]})"
        faults=$((faults + 1))
        continue
    fi
    while IFS=: read -r line include; do
        included=$(sed -E 's/^#include ["<]([^">]*)[">].*/\1/' <<<"$include")
        target=${included%%/*}
        if [[ "$included" == juce_gui* || "$included" == juce_graphics* ]]; then
            echo "$relative:$line: includes the GUI header $included"
            faults=$((faults + 1))
        elif [ "$target" != "$included" ] && [ -n "${rank[$target]+set}" ] \
            && [ "${rank[$target]}" -gt "${rank[$floor]}" ]; then
            echo "$relative:$line: the $floor floor includes $included, of the higher $target floor"
            faults=$((faults + 1))
        fi
    done < <(grep -n '^#include ' "$source" || true)
done < <(find "$core" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
    echo "The core's floors are crossed upwards $faults times." >&2
    exit 1
fi
echo "Floors: every include of the core points to its own floor or one below"
