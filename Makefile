# Corvexia: the two commands a new machine needs.
#   make test   installs what is missing, builds, and runs every test
#   make demo   installs what is missing, builds, and programs the simulated target
#   make demo-avr  programs an emulated ATmega (simavr) running the project's boot loader
#   make bench  measures full-size transfers against what the line and the part allow, and
#               soaks 1000 boards through one window
#   make fuzz   runs each libFuzzer target of tests/fuzz for FUZZ_SECONDS (300) seconds
#   make package  builds the Debian package, $(BUILD)/corvexia_<version>_<arch>.deb
#   make windows  builds Corvexia for 32- and 64-bit Windows: a zip and an installer each
#               (the first time also the Qt kits for Windows, from Debian's source)
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
# The few seconds each fuzz target gets in make test.
FUZZ_SMOKE_SECONDS ?= 3
# Where the Qt kits for Windows are (scripts/windows-build.sh). Without them make windows
# builds its own into ~/.cache/corvexia/windows-qt (scripts/windows-qt.sh), and make test
# tries the Windows window under Wine only once they are there.
CORVEXIA_WINDOWS_QT ?=
export CORVEXIA_WINDOWS_QT

.PHONY: all deps build test demo demo-avr bench fuzz package cross-win32 windows windows-if-kit clean

all: build

deps:
	@scripts/ensure-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build cross-win32 windows-if-kit
	scripts/check-format.sh
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	JOBS=$(JOBS) scripts/fuzz.sh $(abspath $(FUZZ_BUILD)) $(FUZZ_SMOKE_SECONDS)

fuzz: deps
	JOBS=$(JOBS) scripts/fuzz.sh $(abspath $(FUZZ_BUILD)) $(FUZZ_SECONDS)

# The code that needs no Qt, the Win32 serial back end included, for 32-bit Windows.
cross-win32: deps
	scripts/cross-build-win32.sh $(BUILD)-win32

# Corvexia for 32- and 64-bit Windows: $(BUILD)/windows/corvexia-windows-32bit.zip and
# -64bit.zip, each with the Qt and MinGW DLLs, the plugins, the README, the examples and
# the licences, and the installers corvexia-setup-32bit.exe and -64bit.exe.
windows: deps
	JOBS=$(JOBS) scripts/windows-build.sh $(BUILD)/windows 32 64

windows-if-kit:
	@if [ -n "$(CORVEXIA_WINDOWS_QT)" ] || scripts/windows-qt.sh --built >/dev/null; then \
	  $(MAKE) --no-print-directory windows; \
	else echo "No Qt kit for Windows yet (make windows builds one; CORVEXIA_WINDOWS_QT names one): the Windows window is skipped."; fi

demo: build
	BUILD=$(abspath $(BUILD)) scripts/demo.sh

demo-avr: build
	BUILD=$(abspath $(BUILD)) scripts/demo-avr.sh

bench: build
	BUILD=$(abspath $(BUILD)) scripts/bench.sh

package: build
	cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
