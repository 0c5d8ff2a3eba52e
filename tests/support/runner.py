"""The entry points of the Python test modules (tests/e2e, tests/wine): run the
module's unittest cases, say how it went, exit with a code CTest reads.
Standard library only."""

import argparse
import sys
import time
import unittest


def run_tests(*required_options):
    """For the native end-to-end modules: parses --simulator and the given program
    options (--cli, --cmd ...) into the module's ARGS, then runs the module's tests
    (further arguments name cases or tests to run alone)."""
    parser = argparse.ArgumentParser()
    for name in ("--simulator",) + required_options:
        parser.add_argument(name, required=True)
    options, rest = parser.parse_known_args()
    sys.modules["__main__"].ARGS = options
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)


def run_module(test_case_classes, banner):
    """For the Wine modules: runs the unittest cases of one test module and prints
    its closing line; exits with 0 when all passed, 77 when everything was skipped
    (which CTest counts as a failure: in a full run every program is built),
    1 otherwise."""
    suite = unittest.TestSuite()
    loader = unittest.TestLoader()
    if len(sys.argv) > 1:
        # Names of cases or tests to run alone, e.g. OnePrinter.test_x (debugging).
        module = sys.modules[test_case_classes[0].__module__]
        suite.addTests(loader.loadTestsFromNames(sys.argv[1:], module))
    else:
        for cls in test_case_classes:
            suite.addTests(loader.loadTestsFromTestCase(cls))
    start = time.monotonic()
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    seconds = time.monotonic() - start
    run, skipped = result.testsRun, len(result.skipped)
    if result.wasSuccessful() and run > 0 and skipped == run:
        print("%s: SKIPPED (%d tests, %.0f s): %s" % (
            banner, run, seconds, result.skipped[0][1]), flush=True)
        sys.exit(77)
    if result.wasSuccessful():
        print("%s: PASSED (%d tests, %d skipped, %.0f s)" % (banner, run, skipped, seconds),
              flush=True)
        sys.exit(0)
    print("%s: FAILED (%d failures, %d errors of %d tests, %.0f s)" % (
        banner, len(result.failures), len(result.errors), run, seconds), flush=True)
    sys.exit(1)
