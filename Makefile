# Front end for the CMake build. Every target installs what it needs first.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps build run smoke test bench check-layers clean

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMORVANTIS_TESTS=OFF
	cmake --build build/release -j $(JOBS) --target morvantis

# The example studio (README "Run the example"): generated afresh into build/example.
run: build
	cmake --build build/release -j $(JOBS) --target morvantis-make-example
	bash scripts/run-example.sh build/release/morvantis build/release/morvantis-make-example

# The sanitizer build's program on the example studio: one Quartz take over TCP, then SIGTERM.
smoke:
	bash scripts/example-smoke.sh build/asan/morvantis build/asan/morvantis-make-example

check-layers:
	@bash scripts/check-layers.sh

# Sanitizer build of everything; concurrency stress tests again under ThreadSanitizer.
test: deps check-layers
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DMORVANTIS_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS) --target morvantis_platform_tests morvantis_core_tests morvantis_engine_tests
	for t in platform core engine; do \
	  TSAN_OPTIONS=halt_on_error=1 build/tsan/morvantis_$${t}_tests --gtest_filter='*Stress*:*Concurrent*' --gtest_brief=1 || exit 1; \
	done
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DMORVANTIS_SANITIZE=address
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) --timeout 300
	$(MAKE) --no-print-directory smoke

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DMORVANTIS_TESTS=OFF -DMORVANTIS_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

clean:
	rm -rf build
