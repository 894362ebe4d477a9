# The two commands of the README: `make run` and `make test`. Both install what is missing first.
JOBS ?= $(shell nproc)
CTEST_FLAGS ?= --output-on-failure --timeout 300

.PHONY: all setup build test test-unit fuzz host run release bench clean

all: build

setup:
	./scripts/setup

build: setup
	cmake --preset asan >/dev/null
	cmake --build build/asan -j $(JOBS)

release: setup
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS)

# Every test: the sanitizer build through CTest, then bounded libFuzzer runs built with clang;
# each run fails if a process the tests started outlives it.
test: build
	./scripts/run-ctest build/asan $(CTEST_FLAGS) -j $(JOBS)
	$(MAKE) --no-print-directory fuzz

fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build build/fuzz -j $(JOBS) --target fuzzers
	./scripts/run-ctest build/fuzz $(CTEST_FLAGS) -j $(JOBS)

# What `make run` starts, and only that: the host and the files it reads (the benchmarks and their
# test support are `make bench`'s).
host: setup
	cmake --preset release >/dev/null
	cmake --build build/release -j $(JOBS) --target quillon-host quillon_resources

run: host
	./build/release/stage/bin/quillon-host

bench: release
	for b in build/release/bench/*; do if [ -f "$$b" ] && [ -x "$$b" ]; then "$$b" || exit 1; fi; done

clean:
	rm -rf build
