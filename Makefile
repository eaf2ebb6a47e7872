# make test   set up a fresh Debian 12 machine if needed, build every preset, run every suite
# make build  build every preset
# make demo   set up, build and run the demo against the built-in virtual modem

PRESETS := linux-i386 linux-i386-asan windows-i686
JOBS ?= $(shell nproc)
export WINEDEBUG := -all
export WINEDLLOVERRIDES := mscoree,mshtml=
export WINEPREFIX := $(CURDIR)/build/wine-prefix

.PHONY: setup build test $(addprefix build-,$(PRESETS)) $(addprefix test-,$(PRESETS))

setup:
	@./scripts/setup.sh

build-%: setup
	@mkdir -p build
	@cmake --preset $* > build/configure-$*.log 2>&1 || { cat build/configure-$*.log; exit 1; }
	cmake --build --preset $* -j $(JOBS)

build: $(addprefix build-,$(PRESETS))

test-%: build-%
	ctest --preset $*

# Wine makes its prefix on first use; do it once, before tests run in parallel.
test-windows-i686: build-windows-i686
	@[ -f $(WINEPREFIX)/system.reg ] || wineboot -i >/dev/null 2>&1 || true
	ctest --preset windows-i686

test: $(addprefix test-,$(PRESETS))
