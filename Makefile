# Thin front over CMake. `make demo` and `make test` install what is missing
# (Debian packages), configure, build into build/ and run.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

# Environment of every test run. GLib 2.74 serves list elements from its slice
# allocator, where AddressSanitizer and valgrind cannot see a leaked GList.
TEST_ENV ?= G_SLICE=always-malloc

.PHONY: all deps configure build demo test test-sanitize test-tsan test-valgrind fuzz-ci bench clean

all: build

deps:
	@sh cmake/install-deps.sh

configure: deps
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(GEN) -DDENDREL_WERROR=ON $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	./$(BUILD)/examples/demo examples/catalog.xml
	./$(BUILD)/tools/dendrel stats examples/catalog.xml
	./$(BUILD)/tools/dendrel find examples/catalog.xml book --attr format=paperback

test: build
	env $(TEST_ENV) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DDENDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The suite under ThreadSanitizer; DENDREL_QUICK=1 scales the million-sized
# hostile inputs and the thread rounds down to a tenth.
test-tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DDENDREL_TSAN=ON" \
	  TEST_ENV="G_SLICE=always-malloc DENDREL_QUICK=1 TSAN_OPTIONS=halt_on_error=1"

# Every test case under valgrind memcheck (build-valgrind, DENDREL_QUICK=1).
test-valgrind:
	@EXTRA_PACKAGES=valgrind sh cmake/install-deps.sh
	JOBS=$(JOBS) tests/valgrind.sh

# libFuzzer targets (clang) into build-fuzz: regressions, then 60 s each, seed 1.
fuzz-ci:
	@EXTRA_PACKAGES="clang libclang-rt-14-dev" sh cmake/install-deps.sh
	JOBS=$(JOBS) fuzz/run-ci.sh

# The benchmark table against expat's no-op floor and the peer libraries
# (bench/results/, about five minutes).
bench:
	bash bench/run.sh

clean:
	rm -rf build build-*
