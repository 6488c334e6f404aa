# The two commands of the README: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Where `make demo` runs its simulated units and the station's ports.
DEMO_BASE ?= 127.0.10.1
DEMO_UNITS ?= 20
DEMO_SNMP_PORT ?= 16161
DEMO_TRAP_PORT ?= 16162
DEMO_MODBUS_PORT ?= 15020

.PHONY: setup build run test demo clean

setup:
	bash scripts/setup

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/quorvalent

test: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS) --timeout 600 --repeat until-pass:2

demo: build
	DEMO_BASE=$(DEMO_BASE) DEMO_UNITS=$(DEMO_UNITS) DEMO_SNMP_PORT=$(DEMO_SNMP_PORT) \
	DEMO_TRAP_PORT=$(DEMO_TRAP_PORT) DEMO_MODBUS_PORT=$(DEMO_MODBUS_PORT) bash bench/demo.sh $(PROTOCOL)

clean:
	rm -rf $(BUILD)
