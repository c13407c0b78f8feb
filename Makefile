# Quick start: `make test` and `make run ARGS="..."`. Everything installs what it needs first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
GENERATOR  := -G Ninja
CTEST_ARGS ?=

FUZZ_BUILD ?= build-fuzz
FUZZ       ?= density
SECONDS    ?= 60
SEEDS_density := tests/data/vectors/density
SEEDS_lizard  := tests/data/vectors/lizard

.PHONY: setup configure build test run sanitize tsan bench fuzz clean

setup:
	@./scripts/setup.sh

$(BUILD)/build.ninja: | setup
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

configure: setup $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

run: build
	@if [ -x $(BUILD)/src/app/vorlan ]; then $(BUILD)/src/app/vorlan $(ARGS); \
	else echo "vorlan: the command-line tool is not built yet (src/app has no entry point); the libraries and tests are."; fi

sanitize: setup
	@cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVORLAN_SANITIZE=ON -DVORLAN_BENCH=OFF >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

tsan: setup
	@cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_TSAN=ON -DVORLAN_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -L concurrency --no-tests=ignore $(CTEST_ARGS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benches
	@echo "benchmarks are in $(BUILD)/bench/; see bench/README.md"

# make fuzz FUZZ=<target> SECONDS=<n>: one libFuzzer target (fuzz/<target>_fuzz.cpp) for a fixed time,
# seeded from the test vectors (tests/data/vectors) where they exist (see fuzz/README.md).
fuzz:
	@VORLAN_SETUP_EXTRA="clang libclang-rt-14-dev" ./scripts/setup.sh
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_FUZZ=ON -DVORLAN_BENCH=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ)_fuzz
	@mkdir -p $(FUZZ_BUILD)/corpus-$(FUZZ)
	@$(FUZZ_BUILD)/fuzz/$(FUZZ)_fuzz -max_total_time=$(SECONDS) $(FUZZ_BUILD)/corpus-$(FUZZ) $(wildcard fuzz/corpus/$(FUZZ) $(SEEDS_$(FUZZ)))

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
