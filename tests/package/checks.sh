# The check runner the package checks share; sourced. check WHAT COMMAND... runs COMMAND, prints
# "ok" or "FAILED" with its output, and counts; summary NAME prints the counts and fails if any
# check failed.
passed=0
failed=0

check() {
    local what=$1; shift
    local output
    if output=$("$@" 2>&1); then
        passed=$((passed + 1))
        echo "ok     $what"
    else
        failed=$((failed + 1))
        echo "FAILED $what"
        [ -n "$output" ] && sed 's/^/       /' <<<"$output"
    fi
}

summary() {
    echo "$1: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
