# Sourced by scripts/image.sh and tests/image-test.sh: Debian's podman, set up the way
# this machine lets it run containers.
#
#   ddns_podman_setup DIR   writes DIR/containers.conf, and sets DDNS_PODMAN (the command
#                           with its global options) and DDNS_PODMAN_HOW (what it chose)
#   ddns_podman ARGS...     runs "${DDNS_PODMAN[@]}" ARGS...
#   ddns_podman_probe IMAGE ARGS...
#                           runs IMAGE once with ARGS; when that fails, switches to the
#                           settings that containers need here (see below) and tries
#                           again; says which worked. Status 1 when neither runs it.
#
# Where no systemd manages the cgroups and the default ulimits cannot be raised (a
# container or a small VM), podman's defaults fail to start a container: it then needs
# `--runtime runc --cgroup-manager cgroupfs` and a containers.conf with
# `default_ulimits = []`, given through CONTAINERS_CONF to a file of our own (never one
# under /etc). DDNS_PODMAN_ROOT, when set, is a storage of its own (--root), with its run
# directory beside it.

ddns_podman_setup() {
  local dir=$1
  mkdir -p "$dir"
  DDNS_PODMAN_CONF=$dir/containers.conf
  # No pull ever: the pause image of `kube play` is built by podman itself from catatonit.
  cat >"$DDNS_PODMAN_CONF" <<'EOF'
[containers]
default_ulimits = []

[engine]
infra_image = ""
EOF
  DDNS_PODMAN=(podman)
  if [ -n "${DDNS_PODMAN_ROOT:-}" ]; then
    mkdir -p "$DDNS_PODMAN_ROOT/storage" "$DDNS_PODMAN_ROOT/run"
    DDNS_PODMAN+=(--root "$DDNS_PODMAN_ROOT/storage" --runroot "$DDNS_PODMAN_ROOT/run")
  fi
  DDNS_PODMAN_PLAIN=("${DDNS_PODMAN[@]}")
  DDNS_PODMAN_HOW="podman's defaults"
  DDNS_PODMAN_CONF_IN_USE=
}

ddns_podman() {
  if [ -n "$DDNS_PODMAN_CONF_IN_USE" ]; then
    CONTAINERS_CONF=$DDNS_PODMAN_CONF "${DDNS_PODMAN[@]}" "$@"
  else
    "${DDNS_PODMAN[@]}" "$@"
  fi
}

# The settings that make containers run here, as global options and containers.conf.
ddns_podman_use_fallback() {
  DDNS_PODMAN=("${DDNS_PODMAN_PLAIN[@]}" --runtime runc --cgroup-manager cgroupfs)
  DDNS_PODMAN_CONF_IN_USE=1
  DDNS_PODMAN_HOW="--runtime runc --cgroup-manager cgroupfs, CONTAINERS_CONF=$DDNS_PODMAN_CONF (default_ulimits = [])"
}

ddns_podman_probe() {
  local err
  err=$(mktemp)
  if ddns_podman run --rm --network none "$@" >/dev/null 2>"$err"; then
    rm -f "$err"
    echo "podman: containers run with $DDNS_PODMAN_HOW"
    return 0
  fi
  echo "podman: a container does not start with $DDNS_PODMAN_HOW: $(tail -n 1 "$err" | cut -c1-300)"
  ddns_podman_use_fallback
  if ddns_podman run --rm --network none "$@" >/dev/null 2>"$err"; then
    rm -f "$err"
    echo "podman: containers run with $DDNS_PODMAN_HOW"
    return 0
  fi
  echo "podman: a container does not start with $DDNS_PODMAN_HOW either: $(tail -n 1 "$err" | cut -c1-300)"
  rm -f "$err"
  return 1
}
