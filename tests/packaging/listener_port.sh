# Sourced by the packaging tests that start `trelvik listen --port 0`:
#   listener_port ERRFILE   the port it names on standard error ("listening on ..."), waited
#                           for up to 10 s; empty when it named none
listener_port() {
  local port="" _
  for _ in $(seq 100); do
    port=$(sed -n 's/^.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1")
    [[ -n $port ]] && break
    sleep 0.1
  done
  echo "$port"
}
