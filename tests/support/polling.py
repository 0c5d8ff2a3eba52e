"""Waiting for a condition with a time limit, and the error a test harness raises
when it cannot do what a test asked. Shared by the Python tests (tests/e2e,
tests/wine) and the benchmarks. Standard library only."""

import time


class HarnessError(Exception):
    """The harness itself could not do what a test asked (not a finding about the program)."""


def wait_until(what, check, timeout, interval=0.05):
    """Calls check() until it returns something true and returns that; raises
    HarnessError after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            raise HarnessError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)
