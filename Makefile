# Front end for the CMake build. Every target installs what it needs first.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
# ccache hits across clones: paths below the checkout are hashed relative to it.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# The per-file build (build-dev) precompiles headers; ccache caches those compiles only so.
export CCACHE_SLOPPINESS := pch_defines,time_macros

.PHONY: deps build build-dev run editor smoke test bench check-layers clean

deps:
	@bash scripts/install-deps.sh

# The release program (unity build; the release scenario tests of `make test` share this tree).
build: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMORVANTIS_TESTS=ON
	cmake --build build/release -j $(JOBS) --target morvantis

# A developer's edit-compile loop: every file on its own (no unity batches), sanitizers on.
build-dev: deps
	cmake -S . -B build/dev $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DMORVANTIS_SANITIZE=address -DMORVANTIS_UNITY=OFF
	cmake --build build/dev -j $(JOBS)

# The example studio (README "Run the example"): generated afresh into build/example.
run: build
	cmake --build build/release -j $(JOBS) --target morvantis-make-example
	bash scripts/run-example.sh build/release/morvantis build/release/morvantis-make-example

# The same with the editor on the user's display (headless, said in one line, without one).
editor: build
	cmake --build build/release -j $(JOBS) --target morvantis-make-example
	EXAMPLE_EDITOR=1 bash scripts/run-example.sh build/release/morvantis build/release/morvantis-make-example

# The sanitizer build's program on the example studio: one Quartz take over TCP, then SIGTERM.
smoke:
	bash scripts/example-smoke.sh build/asan/morvantis build/asan/morvantis-make-example

check-layers:
	@bash scripts/check-layers.sh

# Every test: concurrency tests under ThreadSanitizer, everything under ASan+UBSan, the scenario
# tests in the release build, the example smoke run; stage times at the end.
test:
	JOBS=$(JOBS) bash scripts/test-all.sh

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMORVANTIS_TESTS=OFF -DMORVANTIS_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build
