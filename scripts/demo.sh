#!/usr/bin/env bash
# Runs the main job on the simulated printer. The Windows demo comes with the tray program.
set -euo pipefail
echo "make demo: not available yet" >&2
exit 1
