# Convenience front end; CMake does the building.
BUILD ?= build
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build check demo bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Summarises the bundled sample recording and exports every frame in false colour.
DEMO_SAMPLE := samples/demo.krm
DEMO_OUT    := $(BUILD)/demo
demo: build
	@$(BUILD)/tools/cli/zivudurod info $(DEMO_SAMPLE)
	@$(BUILD)/tools/cli/zivudurod export $(DEMO_SAMPLE) -o $(DEMO_OUT) --palette fusion --force
	@echo "pictures: $(DEMO_OUT)/demo-0001.png ... (one PNG per frame)"

clean:
	@rm -rf $(BUILD) build-*
