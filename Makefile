# The project's commands. Each one sets up what it needs first.
.PHONY: all bootstrap build installer test soak scan bench fuzz clean

PRESETS := native win64 win32
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?=

all: build

bootstrap:
	@scripts/bootstrap

# The setup program takes a few seconds once both trees are built.
build: bootstrap
	@for p in $(PRESETS); do scripts/build $$p || exit 1; done
	@scripts/installer >/dev/null

test: build
	@# The shared Wine prefix is made before any test can start inside it.
	@cmake/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
	@status=0; for p in $(PRESETS); do \
	  echo "== $$p tests"; ctest --preset $$p || status=1; \
	done; exit $$status

# The reliability suite's long form: minutes, not part of `make test`.
soak: build
	@cmake/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
	@cd build/win64 && ORVALE_SOAK=1 WINE_TIMEOUT=3600 ../../cmake/wine-run bin/wine_reliability_tests.exe

# The fuzz targets alone, optimised, in build/fuzz; every core by default.
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null && cmake --build --preset fuzz && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz

# The setup program needs the binaries it ships from both trees.
installer: bootstrap
	@scripts/build win64 twscan orvale-bridge Orvale64 Ferrox VirtualScanner64 && \
	  scripts/build win32 Ferrox VirtualScanner32 && scripts/installer

# Scanning needs only the Windows binaries of the chain, 64-bit and 32-bit.
scan: bootstrap
	@scripts/build win64 twscan TWAINDSM Orvale64 orvale-bridge Ferrox && \
	  scripts/build win32 Ferrox TWAINDSM VirtualScanner32 && scripts/scan $(ARGS)

# The benchmarks need only the Windows binaries: the 32-bit chain's of both
# widths.
bench: bootstrap
	@scripts/build win64 && scripts/build win32 bench Ferrox VirtualScanner32 TWAINDSM && scripts/bench $(ARGS)

clean:
	rm -rf build
