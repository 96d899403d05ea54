# Thin front over CMake. `make demo` and `make test` install what is missing
# (Debian packages), configure, build into build/ and run.
#
# DENDREL_CORPUS_DIR=DIR (on the command line or in the environment) names
# the W3C conformance suite for the corpus tests; without it the build takes
# ../shared/corpus/xmlconf when that exists and otherwise leaves them out.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
CORPUS_FLAG := $(if $(DENDREL_CORPUS_DIR),-DDENDREL_CORPUS_DIR=$(abspath $(DENDREL_CORPUS_DIR)))

# Environment of every test run. GLib 2.74 serves list elements from its slice
# allocator, where AddressSanitizer and valgrind cannot see a leaked GList.
TEST_ENV ?= G_SLICE=always-malloc

.PHONY: all deps configure build demo test test-sanitize test-tsan test-valgrind test-long fuzz-ci fuzz-long bench clean

all: build

deps:
	@sh cmake/install-deps.sh

# A corpus directory given later reconfigures a build that has another.
configure: deps
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) $(GEN) -DDENDREL_WERROR=ON $(CORPUS_FLAG) $(CMAKE_FLAGS); \
	elif [ -n "$(CORPUS_FLAG)" ] && ! grep -qxF 'DENDREL_CORPUS_DIR:PATH=$(abspath $(DENDREL_CORPUS_DIR))' \
	    $(BUILD)/CMakeCache.txt; then \
	  cmake -S . -B $(BUILD) $(CORPUS_FLAG); \
	fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Only what the demonstration runs: the demo example and the dendrel program.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target demo dendrel_cli
	./$(BUILD)/examples/demo examples/catalog.xml
	./$(BUILD)/tools/dendrel stats examples/catalog.xml
	./$(BUILD)/tools/dendrel find examples/catalog.xml book --attr format=paperback

# One line after the run says so when the corpus tests were left out.
test: build
	env $(TEST_ENV) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	@cat $(BUILD)/tests/corpus-skipped.txt 2>/dev/null || true

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer; the
# cases labelled `sanitizer` (suites named *Leaks) are judged only here and
# under valgrind.
test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DDENDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The suite under ThreadSanitizer; DENDREL_QUICK=1 scales the million-sized
# hostile inputs and the thread rounds down to a tenth. tests/tsan.supp
# says what in the uninstrumented C library it keeps quiet about, and why.
test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DDENDREL_TSAN=ON" \
	  TEST_ENV="G_SLICE=always-malloc DENDREL_QUICK=1 TSAN_OPTIONS='halt_on_error=1 suppressions=$(CURDIR)/tests/tsan.supp'"

# Inputs and outputs of 2 and 4 GiB and more (sparse files, documents,
# texts and positions past 32 bits) under ASan/UBSan, optimised (build-long),
# one case at a time: about a quarter of an hour, up to 9 GiB of memory and
# 4.4 GB of disk at once. Not part of `make test`; .ci/run runs it when asked
# (DENDREL_LONG=1). LONG_FILTER='SparseFiles.*' runs some of the cases. g++ 12
# with ASan at -O2 warns of uninitialised members inside libstdc++'s regex,
# which the error tests use: that warning is no error in this build.
test-long:
	$(MAKE) configure BUILD=build-long CMAKE_FLAGS="-DDENDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Wno-error=maybe-uninitialized"
	cmake --build build-long -j $(JOBS) --target large_input_test dendrel_cli parse_test error_parse_test
	env $(TEST_ENV) ./build-long/tests/long/large_input_test $(if $(LONG_FILTER),--gtest_filter='$(LONG_FILTER)')
	@# The cases too large for ASan's copying realloc, and the element text
	@# of 4 GiB, in the plain build.
	$(MAKE) configure
	cmake --build $(BUILD) -j $(JOBS) --target large_input_test dendrel_cli
	env $(TEST_ENV) ./$(BUILD)/tests/long/large_input_test \
	  --gtest_filter='$(if $(LONG_FILTER),$(LONG_FILTER),*GiantDeclaration*:*ElementText*)'
	@# The suite's own cases past INT_MAX bytes, disabled in `make test`.
	$(if $(LONG_FILTER),,for test in parse_test error_parse_test; do \
	  env $(TEST_ENV) ./build-long/tests/$$test --gtest_also_run_disabled_tests \
	    --gtest_filter='*.DISABLED_DocumentOfMoreThanTwoGibibytes' || exit 1; done)

# Every test case under valgrind memcheck (build-valgrind, DENDREL_QUICK=1);
# FILTER='*Leaks.*' runs only the cases that mean something only there.
FILTER ?= *
test-valgrind:
	@EXTRA_PACKAGES=valgrind sh cmake/install-deps.sh
	JOBS=$(JOBS) tests/valgrind.sh '$(FILTER)'

# libFuzzer targets (clang) into build-fuzz: regressions, then 60 s each, seed 1.
fuzz-ci:
	@EXTRA_PACKAGES="clang libclang-rt-14-dev" sh cmake/install-deps.sh
	JOBS=$(JOBS) fuzz/run.sh

# Every fuzz target for an hour (FUZZ_SECONDS) on all cores, each finding
# minimised into fuzz/regressions/ for `make fuzz-ci` to replay.
fuzz-long:
	@EXTRA_PACKAGES="clang libclang-rt-14-dev" sh cmake/install-deps.sh
	JOBS=$(JOBS) fuzz/run.sh --long

# The benchmark table against expat's no-op floor and the peer libraries
# (bench/results/, about half an hour).
bench:
	bash bench/run.sh

clean:
	rm -rf build build-*
