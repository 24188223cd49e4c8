# The project's commands. Each one sets up what it needs first.
.PHONY: all bootstrap build installer test scan bench fuzz clean

PRESETS := host win64 win32
FUZZ_SECONDS ?= 300

all: build

bootstrap:
	@scripts/bootstrap

# The setup program takes a few seconds once both trees are built.
build: bootstrap
	@for p in $(PRESETS); do scripts/build $$p || exit 1; done
	@scripts/installer

test: build
	@# The shared Wine prefix is made before any test can start inside it.
	@cmake/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
	@status=0; for p in $(PRESETS); do \
	  echo "== $$p tests"; ctest --preset $$p || status=1; \
	done; exit $$status

# The setup program needs the binaries it ships from both trees.
installer: bootstrap
	@scripts/build win64 twscan orvale-bridge Orvale64 VirtualScanner64 && \
	  scripts/build win32 Ferrox VirtualScanner32 && scripts/installer

fuzz: build
	@cd build/host && ORVALE_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest -R '^fuzz\.' -j4 --output-on-failure --timeout 0

# Scanning needs only the Windows binaries of the chain, 64-bit and 32-bit.
scan: bootstrap
	@scripts/build win64 twscan TWAINDSM Orvale64 orvale-bridge && \
	  scripts/build win32 Ferrox TWAINDSM VirtualScanner32 && scripts/scan $(ARGS)

# The benchmarks need only the Windows binaries.
bench: bootstrap
	@scripts/build win64 && scripts/bench $(ARGS)

clean:
	rm -rf build
