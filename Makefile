# Thin front over CMake. `make demo` and `make test` install what is missing
# (Debian packages), configure, build into build/ and run.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GEN := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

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
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DDENDREL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

clean:
	rm -rf build build-*
