# Vatok: top-level commands. The build itself is CMake + Ninja in build/.
#   make         build the kernel image (build/arch/x86/boot/bzImage)
#   make run     boot it in QEMU on the serial console (Ctrl-A X quits)
#   make test    build everything and run every test layer through CTest
#   make bench   run the host benchmarks
#   make fuzz    run each libFuzzer target for FUZZ_SECONDS (default 60)
#   make clean   remove build/

BUILD ?= build
CMDLINE ?= earlyprintk=serial,ttyS0,115200 console=ttyS0
JOBS ?= $(shell nproc)
PYTHON ?= /usr/bin/python3
# Compiler-cache hits across clones in other folders (CI builds a fresh one).
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1
SETUP_STAMP := $(BUILD)/.setup-done
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 1
FUZZ_TARGETS ?=

.PHONY: all image run test bench fuzz clean setup configure

all: image

setup: $(SETUP_STAMP)

$(SETUP_STAMP): scripts/setup
	@scripts/setup
	@mkdir -p $(BUILD) && touch $@

configure: $(SETUP_STAMP)
	@if [ ! -f $(BUILD)/build.ninja ]; then \
		cmake -S . -B $(BUILD) -G Ninja; \
	fi

image: configure
	@ninja -C $(BUILD) bzImage bzImage-test

run: image
	$(PYTHON) tools/testing/vqemu.py run --image $(BUILD)/arch/x86/boot/bzImage --cmdline "$(CMDLINE)"

test: configure
	@ninja -C $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: configure
	@ninja -C $(BUILD) bench

fuzz: configure
	@ninja -C $(BUILD) -j $(JOBS) fuzz-build
	@$(PYTHON) tests/fuzz/fuzz.py fuzz --bin-dir $(BUILD)/fuzz --seconds $(FUZZ_SECONDS) \
		--jobs $(FUZZ_JOBS) $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
