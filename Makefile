# Corvexia: the two commands a new machine needs.
#   make test   installs what is missing, builds, and runs every test
#   make demo   installs what is missing, builds, and programs the simulated target
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo bench cross-win32 clean

all: build

deps:
	@scripts/ensure-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
