# The project's commands. Each one sets up what it needs first.
.PHONY: all bootstrap build test scan bench fuzz clean

PRESETS := host win64
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?=

all: build

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@for p in $(PRESETS); do \
	  cmake --preset $$p >/dev/null && cmake --build --preset $$p || exit 1; \
	done

test: build
	@# The shared Wine prefix is made before any test can start inside it.
	@cmake/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
	@status=0; for p in $(PRESETS); do \
	  echo "== $$p tests"; ctest --preset $$p || status=1; \
	done; exit $$status

# The fuzz targets alone, optimised, in build/fuzz; every core by default.
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null && cmake --build --preset fuzz && \
	  FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/fuzz

scan: build
	@scripts/scan $(ARGS)

# The benchmarks need only the Windows binaries.
bench: bootstrap
	@cmake --preset win64 >/dev/null && cmake --build --preset win64 && scripts/bench $(ARGS)

clean:
	rm -rf build
