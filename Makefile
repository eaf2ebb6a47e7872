# make test   set up a fresh Debian 12 machine if needed, build every preset, run every suite
# make build  build every preset
# make demo   set up, build and run the demo against the built-in virtual modem
# make fuzz   every libFuzzer target for FUZZ_SECONDS each (clang -m32, ASan, UBSan, leaks)

PRESETS := linux-i386 linux-i386-asan windows-i686
JOBS ?= $(shell nproc)
export WINEDEBUG := -all
export WINEDLLOVERRIDES := mscoree,mshtml=
export WINEPREFIX := $(CURDIR)/build/wine-prefix

FUZZ_SECONDS ?= 180
FUZZ_SHORT_SECONDS ?= 5

.PHONY: setup build test fuzz fuzz-build fuzz-short

setup:
	@./scripts/setup.sh

# build-<preset> and test-<preset> for each preset.
define PRESET_RULES
.PHONY: build-$(1) test-$(1)
build-$(1): setup
	@mkdir -p build
	@cmake --preset $(1) > build/configure-$(1).log 2>&1 || { cat build/configure-$(1).log; exit 1; }
	cmake --build --preset $(1) -j $(JOBS)

test-$(1): build-$(1)
	@# Wine makes its prefix on first use: once, before tests run in parallel.
	@if [ "$(1)" = windows-i686 ] && [ ! -f "$(WINEPREFIX)/system.reg" ]; then wineboot -i >/dev/null 2>&1 || true; fi
	ctest --preset $(1) --no-tests=error
endef
$(foreach p,$(PRESETS),$(eval $(call PRESET_RULES,$(p))))

build: $(addprefix build-,$(PRESETS))

test: $(addprefix test-,$(PRESETS)) fuzz-short

# The fuzz targets are a clang build of their own; the gcc presets never need clang.
fuzz-build: setup
	@mkdir -p build
	@cmake -S fuzz -B build/fuzz -DCMAKE_CXX_COMPILER=clang++-14 > build/configure-fuzz.log 2>&1 || { cat build/configure-fuzz.log; exit 1; }
	cmake --build build/fuzz -j $(JOBS)

fuzz: fuzz-build
	./fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

# A few seconds each in make test: the targets keep building and stay alive.
fuzz-short: fuzz-build
	./fuzz/run.sh build/fuzz $(FUZZ_SHORT_SECONDS)
