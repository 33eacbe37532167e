# Thin targets over scripts/deps and CMake. `make run` and `make test` do all the set-up themselves.
MAKEFLAGS += --no-print-directory
JOBS    ?= $(shell nproc)
PART    ?= examples/pocket.nc
BUILD   := build
PREFIX  ?= /usr/local
DESTDIR ?=
# What `make install` installs, and so all that `make run`, `install` and `deb` need built.
PROGRAMS := backplot backplot-snap manpages

.PHONY: all deps configure build programs run test bench fuzz install uninstall deb clean

all: build

deps:
	@scripts/deps

# A release build folder, made once; a build in it runs CMake again when CMakeLists.txt has changed.
configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

# Everything: the programs, the tests, the tools of the tests.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

programs: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target backplot
	@$(BUILD)/backplot -- "$(PART)"

test: deps
	@scripts/test

bench: deps
	@scripts/bench

fuzz: deps
	@scripts/fuzz

# A desktop learns of the new MIME type and entries from its caches; under a DESTDIR the caches are
# left to whoever installs the staged tree (a package's triggers).
install: programs
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@[ -n "$(DESTDIR)" ] || scripts/desktop-caches "$(PREFIX)"

# Removes what `make install` with the same PREFIX (and DESTDIR) put there: the list is what an
# install into an empty folder gives now, so it holds even when the build folder was made afresh.
uninstall: programs
	@stage=$$(mktemp -d) && trap 'rm -rf "$$stage"' EXIT && \
	  DESTDIR="$$stage" cmake --install $(BUILD) --prefix "$(PREFIX)" >/dev/null && \
	  (cd "$$stage" && find . ! -type d) | while IFS= read -r f; do \
	    f="$(DESTDIR)$${f#.}"; if [ -e "$$f" ] || [ -L "$$f" ]; then rm -f "$$f" && echo "-- Removed: $$f"; fi; \
	  done
	@rmdir "$(DESTDIR)$(PREFIX)/share/doc/backplot/examples" "$(DESTDIR)$(PREFIX)/share/doc/backplot" 2>/dev/null || true
	@[ -n "$(DESTDIR)" ] || scripts/desktop-caches "$(PREFIX)"

# The Debian package of the programs and their desktop files, in $(DEBDIR) ($(BUILD) unless given).
deb: programs
	@cd $(BUILD) && cpack -G DEB $(if $(DEBDIR),-B "$(abspath $(DEBDIR))")

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench build-fuzz
