# Sourced by scripts/image.sh and tests/image/image-test.sh: Debian's podman, set up the way
# this machine lets it run containers.
#
#   ddns_podman_setup DIR   writes DIR/containers.conf (and containers-base.conf, which
#                           only names no pause image to pull), and sets DDNS_PODMAN (the command
#                           with its environment and global options) and DDNS_PODMAN_HOW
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
  # No pull ever: the pause image of `kube play` is built by podman itself from catatonit.
  DDNS_PODMAN_BASE_CONF=$dir/containers-base.conf
  printf '[engine]\ninfra_image = ""\n' >"$DDNS_PODMAN_BASE_CONF"
  DDNS_PODMAN_CONF=$dir/containers.conf
  printf '[containers]\ndefault_ulimits = []\n\n[engine]\ninfra_image = ""\n' >"$DDNS_PODMAN_CONF"
  DDNS_PODMAN_PLAIN=(podman)
  if [ -n "${DDNS_PODMAN_ROOT:-}" ]; then
    mkdir -p "$DDNS_PODMAN_ROOT/storage" "$DDNS_PODMAN_ROOT/run"
    DDNS_PODMAN_PLAIN+=(--root "$DDNS_PODMAN_ROOT/storage" --runroot "$DDNS_PODMAN_ROOT/run")
  fi
  DDNS_PODMAN=(env "CONTAINERS_CONF=$DDNS_PODMAN_BASE_CONF" "${DDNS_PODMAN_PLAIN[@]}")
  DDNS_PODMAN_HOW="podman's defaults"
}

ddns_podman() {
  "${DDNS_PODMAN[@]}" "$@"
}

# The settings that make containers run here, as global options and containers.conf.
ddns_podman_use_fallback() {
  DDNS_PODMAN=(env "CONTAINERS_CONF=$DDNS_PODMAN_CONF" "${DDNS_PODMAN_PLAIN[@]}" --runtime runc --cgroup-manager cgroupfs)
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
