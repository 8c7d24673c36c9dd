# The CPU is rated once: with no cpu_rating the benchmark prints its line and
# stores the rating (not committed); with one it does nothing.
. "$SANDBOX_DIR/lib.sh"

nvram unset cpu_rating
service benchmark start 2>/tmp/err
expect_match "rating line" '^Dhrystones per Second: {22} {0,9}[0-9]+ $' "$(cat /tmp/err)"
expect_eq "label of 44 characters, value in 10" 56 "$(head -1 /tmp/err | wc -c)"
rating=$(nvram get cpu_rating)
expect_match "cpu_rating stored with one decimal" '^[0-9]+\.[0-9]$' "$rating"
expect_eq "printed and stored values agree" "$(printf '%.0f' "$rating")" "$(awk '{ print $4 }' /tmp/err)"
expect_eq "not committed" "" "$(cat /nvram/* 2>/dev/null | tr '\0' '\n' | grep -a cpu_rating)"

service benchmark start 2>/tmp/err
expect_eq "rerun prints nothing" "" "$(cat /tmp/err)"
expect_eq "rerun keeps the rating" "$rating" "$(nvram get cpu_rating)"
finish
