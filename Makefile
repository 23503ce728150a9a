# Corvexia: the two commands a new machine needs.
#   make test   installs what is missing, builds, and runs every test
#   make demo   installs what is missing, builds, and programs the simulated target
#   make demo-avr  programs an emulated ATmega (simavr) running the project's boot loader
#   make bench  measures full-size transfers against what the line and the part allow
#   make package  builds the Debian package, $(BUILD)/corvexia_<version>_<arch>.deb
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps build test demo demo-avr bench package cross-win32 clean

all: build

deps:
	@scripts/ensure-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build cross-win32
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The code that needs no Qt, the Win32 serial back end included, for 32-bit Windows.
cross-win32: deps
	serial/cross-build-win32.sh $(BUILD)-win32

demo: build
	BUILD=$(abspath $(BUILD)) scripts/demo.sh

demo-avr: build
	BUILD=$(abspath $(BUILD)) scripts/demo-avr.sh

bench: build
	BUILD=$(abspath $(BUILD)) scripts/bench.sh

package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD)
