# make test   set up a fresh Debian 12 machine if needed, build every preset, run every suite
# make build  build every preset
# make demo   set up, build and run the demo against the built-in virtual modem

PRESETS := linux-i386 linux-i386-asan windows-i686
JOBS ?= $(shell nproc)
export WINEDEBUG := -all
export WINEDLLOVERRIDES := mscoree,mshtml=
export WINEPREFIX := $(CURDIR)/build/wine-prefix

.PHONY: setup build test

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

test: $(addprefix test-,$(PRESETS))
