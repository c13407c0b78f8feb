# Quick start: `make test` and `make run ARGS="..."`. Everything installs what it needs first.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
GENERATOR  := -G Ninja
CTEST_ARGS ?=
# The builds of test, sanitize and tsan (what CI runs) treat warnings as errors; WERROR=OFF to relax.
WERROR     ?= ON

FUZZ_BUILD ?= build-fuzz
FUZZ       ?= density
SECONDS    ?= 60
# What CI gives each fuzz target: its seeds replayed, then this many seconds of fuzzing.
FUZZ_CI_SECONDS ?= 5

.PHONY: setup configure build test run sanitize tsan bench fuzz fuzz-configure fuzz-ci fuzz-seeds report clean

setup:
	@./scripts/setup.sh

$(BUILD)/build.ninja: | setup
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_WERROR=$(WERROR) >/dev/null

configure: setup $(BUILD)/build.ninja

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# make run ARGS="--method=INFO --vorlan=box.avn": builds the program alone and runs it.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorlan >/dev/null || cmake --build $(BUILD) -j 1 --target vorlan
	@$(BUILD)/src/app/vorlan $(ARGS)

sanitize: setup
	@cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DVORLAN_SANITIZE=ON -DVORLAN_BENCH=OFF -DVORLAN_WERROR=$(WERROR) >/dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

tsan: setup
	@cmake -S . -B $(TSAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLAN_TSAN=ON -DVORLAN_BENCH=OFF -DVORLAN_WERROR=$(WERROR) >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -L concurrency --no-tests=ignore $(CTEST_ARGS)

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benches
	@echo "benchmarks are in $(BUILD)/bench/; see bench/README.md"

# make report: the speed report (bench/report) on a corpus of real installed files made by
# bench/make-corpus, REPORT_MIB in size; REPORT_CORPUS=<dir> reuses an existing corpus.
REPORT_MIB     ?= 1024
REPORT_CORPUS  ?= $(BUILD)/corpus-$(REPORT_MIB)
REPORT_SCRATCH ?= $(BUILD)/report
report: configure
	@cmake -S . -B $(BUILD) -DVORLAN_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target vorlan bench_vorlan_pack bench_vorlan_extract bench_ovik_io bench_vorlan_search \
	  bench_vorlan_tool
	@[ -d "$(REPORT_CORPUS)" ] || ./bench/make-corpus "$(REPORT_CORPUS)" $(REPORT_MIB)
	@./bench/report $(BUILD) "$(REPORT_CORPUS)" "$(REPORT_SCRATCH)"

# make fuzz FUZZ=<target> SECONDS=<n>: one libFuzzer target (fuzz/<target>_fuzz.cpp) for a fixed time,
# seeded from tests/data (see fuzz/README.md); what it finds stays in $(FUZZ_BUILD)/corpus-<target>.
fuzz-configure:
	@VORLAN_SETUP_EXTRA="clang libclang-rt-14-dev" ./scripts/setup.sh
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DVORLAN_FUZZ=ON -DVORLAN_BENCH=OFF >/dev/null

fuzz: fuzz-configure
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ)_fuzz
	@./scripts/fuzz-run $(FUZZ_BUILD) $(SECONDS) $(FUZZ)

# CI: every target under AddressSanitizer and UndefinedBehaviorSanitizer, from its seeds alone.
fuzz-ci: fuzz-configure
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@FUZZ_FRESH=1 ./scripts/fuzz-run $(FUZZ_BUILD) $(FUZZ_CI_SECONDS)

# Writes the seeds the targets make themselves into tests/data/fuzz/<target>/ anew.
fuzz-seeds: fuzz-configure
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	@for target in exif hash lz4_block ovik placing_journal vorlan_open vorlan_records; do \
	  rm -rf tests/data/fuzz/$$target; \
	  VORLAN_FUZZ_SEEDS=tests/data/fuzz/$$target $(FUZZ_BUILD)/fuzz/$${target}_fuzz || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
