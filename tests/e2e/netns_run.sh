#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so
# each end-to-end test owns 127.0.0.1:47890 and never meets a real service.
exec unshare --net sh -c 'ip link set lo up && exec "$@"' netns_run "$@"
