# Thin targets over scripts/deps and CMake. `make run` and `make test` do all the set-up themselves.
MAKEFLAGS += --no-print-directory
JOBS   ?= $(shell nproc)
PART   ?= examples/pocket.nc
BUILD  := build
PREFIX ?= /usr/local

.PHONY: all deps build run test bench fuzz install clean

all: build

deps:
	@scripts/deps

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/backplot -- "$(PART)"

test: deps
	@scripts/test

bench: deps
	@scripts/bench

fuzz: deps
	@scripts/fuzz

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench build-fuzz
