# make test   set up a fresh Debian 12 machine if needed, build every preset, run every suite
# make build  build every preset
# make demo   set up, build and run the demo against the built-in virtual modem
# make dist   build/dist/smstag-X.Y.Z-windows-i686.zip: one folder smstag-X.Y.Z with smstag.dll,
#             smstag.exe, README.txt, LICENSE.txt, CHANGELOG.txt and NOTICES.txt
# make soak   the driver against a faulty virtual modem: 10,000 messages in, 1,000 requests out,
#             then again through a port of real timing (make soak-real alone)
# make bench  every Google Benchmark program (linux-i386 flags, build/bench), then ours beside libgammu (i386),
#             then receive latency at 2, 20 and 50 ms read waits (LATENCY_SECONDS each, all at once)
# make race   a short soak under valgrind's drd (i386)
# make fuzz   every libFuzzer target for FUZZ_SECONDS each (clang -m32, ASan, UBSan, leaks)

PRESETS := linux-i386 linux-i386-asan windows-i686-dll windows-i686
JOBS ?= $(shell nproc)
export WINEDEBUG := -all
export WINEDLLOVERRIDES := mscoree,mshtml=
export WINEPREFIX := $(CURDIR)/build/wine-prefix

FUZZ_SECONDS ?= 180
FUZZ_SHORT_SECONDS ?= 5

SOAK_FLAGS ?= --messages 10000 --sends 1000
SOAK_SHORT_FLAGS ?= --messages 2000 --sends 200 --drain 15
RACE_FLAGS ?= --messages 300 --sends 30 --drain 30 --divisor 20

.PHONY: setup build test layers format-check fuzz fuzz-build fuzz-short soak soak-build soak-short soak-real race bench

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
	@# The count of skipped tests is printed whatever the outcome.
	ctest --preset $(1) --no-tests=error --output-junit $(CURDIR)/build/ctest-$(1).xml; st=$$$$?; \
	  python3 scripts/ctest_summary.py $(1) build/ctest-$(1).xml; exit $$$$st
endef
$(foreach p,$(PRESETS),$(eval $(call PRESET_RULES,$(p))))

# The Windows programs (posix threads) load the DLL of the win32 build.
build-windows-i686: build-windows-i686-dll

# The serial test under wine is served by the Linux tool.
test-windows-i686: build-linux-i386

build: $(addprefix build-,$(PRESETS))

# No include runs from a lower folder of src/ to a higher one.
layers:
	./scripts/check_layers.sh src

# The tracked C++ sources as .clang-format has them.
format-check: setup
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

test: layers format-check $(addprefix test-,$(PRESETS)) fuzz-short soak-short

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

.PHONY: demo dist
demo: build-linux-i386
	build/linux-i386/bin/smstag demo

# The version is the build's (CMake's project version); scripts/make_dist.py
# names the folder and the zip after it.
dist: build-windows-i686
	@rm -rf build/dist && mkdir -p build/dist
	python3 scripts/make_dist.py build/windows-i686 build/dist
	@python3 -m zipfile -l build/dist/smstag-*-windows-i686.zip

# The soak links the driver core statically (for the sleep seam) with the
# linux-i386 preset's flags, in a tree of its own.
soak-build: setup
	@mkdir -p build
	@cmake -S soak -B build/soak -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS=-m32 \
	  -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 \
	  > build/configure-soak.log 2>&1 || { cat build/configure-soak.log; exit 1; }
	cmake --build build/soak --target soak -j $(JOBS)

soak: soak-build
	build/soak/soak $(SOAK_FLAGS)
	build/soak/soak $(SOAK_FLAGS) --profile real

# The port of real timing (line rate, reply delays, a read that waits for its
# first byte) with its knobs in turn, on top of the fault knobs.
soak-real: soak-build
	build/soak/soak $(SOAK_FLAGS) --profile real

soak-short: soak-build
	build/soak/soak $(SOAK_SHORT_FLAGS)

race: soak-build
	valgrind --tool=drd --error-exitcode=3 --suppressions=soak/drd.supp build/soak/soak $(RACE_FLAGS)

# Our benchmarks, then our decoder beside libgammu's (both i386) in one
# program; any benchmark that fails a check (a heap call where none may be)
# fails the target.
GAMMU_I386 := build/bench-gammu-i386
PEER_REPETITIONS ?= 5
LATENCY_SECONDS ?= 60
bench: setup
	@mkdir -p build
	./scripts/gammu_i386.sh $(GAMMU_I386)
	@cmake --preset linux-i386 -B build/bench -DSMSTAG_BENCH=ON -DSMSTAG_GAMMU_ROOT=$(CURDIR)/$(GAMMU_I386)/root \
	  > build/configure-bench.log 2>&1 || { cat build/configure-bench.log; exit 1; }
	cmake --build build/bench -j $(JOBS)
	@st=0; for b in build/bench/bin/*_bench; do echo "== $$b"; $$b || st=1; done; \
	  echo "== build/bench/bin/gammu_peer (medians of $(PEER_REPETITIONS) interleaved repetitions)"; \
	  build/bench/bin/gammu_peer --benchmark_repetitions=$(PEER_REPETITIONS) \
	    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true || st=1; \
	  echo "== build/bench/bin/receive_latency --seconds $(LATENCY_SECONDS)"; \
	  build/bench/bin/receive_latency --seconds $(LATENCY_SECONDS) || st=1; \
	  echo "== build/bench/bin/storage_drain"; \
	  build/bench/bin/storage_drain || st=1; \
	  echo "== build/bench/bin/close_hold"; \
	  build/bench/bin/close_hold || st=1; \
	  [ $$st = 0 ] || { echo "bench: a benchmark failed its check (above)"; exit 1; }
