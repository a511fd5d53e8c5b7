# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)

.PHONY: deps configure build build-asan program run test test-asan bench fuzz format clean install-desktop screenshots soak

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

# Everything: the program, the tools, the tests and the benchmarks.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone (its pages are compiled into it): what starting it waits for.
program: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zerbanix-mail

run: program
	@scripts/run-app $(BUILD)/zerbanix-mail

# Declares the program to the desktop as the handler of mailto: and zerbanix-mail: links.
install-desktop: program
	@scripts/install-desktop $(BUILD)/zerbanix-mail

test: build build-asan
	@scripts/run-test-suites $(BUILD) $(ASAN_BUILD)

# PNGs of the page's main screens, taken from the real program on a private data folder.
screenshots: build
	@ZX_BUILD_DIR=$(abspath $(BUILD)) scripts/with-display /usr/bin/python3 tests/browser/screenshots.py \
	  $(BUILD)/screenshots

# The engine again, under AddressSanitizer and UndefinedBehaviorSanitizer, and its tests.
build-asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZX_SANITIZE=ON -DZX_ENGINE_ONLY=ON >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: build-asan
	@scripts/run-tests $(ASAN_BUILD) -L 'unit|integration'

bench: build
	@scripts/run-bench $(BUILD)

# The random check of the user's changes against the server's faults, for SEEDS seeds from FIRST_SEED,
# JOBS at once: the failing seeds and their scripts are printed at the end.
SEEDS      ?= 100
FIRST_SEED ?= 1
soak: configure
	@cmake --build $(BUILD) -j $(JOBS) --target zx_integration_tests
	@scripts/soak-changes $(BUILD) $(SEEDS) $(JOBS) $(FIRST_SEED)

# libFuzzer targets (clang); not part of `make test`. FUZZ_SECONDS=0 only builds them.
fuzz:
	@scripts/fuzz

format:
	@find src tests tools bench -name '*.[ch]pp' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
