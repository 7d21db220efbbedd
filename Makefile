# Thin wrapper over the CMake presets; everything real lives in CMake.
JOBS ?= $(shell nproc)

.PHONY: test test-clang fuzz demo deps build clean

deps:
	scripts/install-deps

test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	# Sanitized programs cannot start under an address-space cap: the tests that run the program
	# under one (named ...AddressSpaceCap) run again in a build without sanitizers.
	cmake --preset nosan
	cmake --build --preset nosan -j $(JOBS)
	ctest --preset nosan -j $(JOBS)

# The same tests built with the second compiler, clang 19.
test-clang:
	scripts/install-deps clang
	cmake --preset clang
	cmake --build --preset clang -j $(JOBS)
	ctest --preset clang -j $(JOBS)

# libFuzzer on every fuzz target; FUZZ_SECONDS (default 60) each, see scripts/fuzz.
fuzz:
	scripts/install-deps fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	scripts/fuzz

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

demo: build
	scripts/demo build/release/bin/quorvex

clean:
	rm -rf build
