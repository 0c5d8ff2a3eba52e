# The two set-up commands of the project: `make test` and `make demo`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: test demo deps native windows package bench fuzz clean

test:
	JOBS=$(JOBS) bash scripts/run-tests.sh

demo:
	JOBS=$(JOBS) bash scripts/demo.sh

deps:
	bash scripts/install-deps.sh all

native: deps
	cmake --preset native >/dev/null
	cmake --build --preset native -j$(JOBS)

windows: deps
	cmake --preset mingw32 >/dev/null
	cmake --build --preset mingw32 -j$(JOBS)

# build/package/Tallerin-<version>.msi (the Windows build makes it).
package: windows

bench: native
	build/native/benchmarks/link_bench
	build/native/benchmarks/journal_bench
	python3 benchmarks/pickup_bench.py build/native
	python3 benchmarks/wire_bench.py build/native
	python3 benchmarks/http_bench.py build/native

# Each fuzz target for FUZZ_SECONDS (default 60); see scripts/fuzz.sh for the other knobs.
fuzz:
	JOBS=$(JOBS) bash scripts/fuzz.sh

clean:
	rm -rf build
