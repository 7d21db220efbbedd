# Thin wrapper over the CMake presets; everything real lives in CMake.
JOBS ?= $(shell nproc)

.PHONY: test demo deps build clean

deps:
	scripts/install-deps

test: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

demo: build
	scripts/demo build/release/bin/quorvex

clean:
	rm -rf build
