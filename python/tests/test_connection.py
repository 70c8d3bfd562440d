"""Opening, identifying and closing the one module of the process."""

import pytest

import quovex
from quovex._header import value as header_value
from quovex import Kind


@pytest.mark.parametrize(
    "kind, reported, device, revision, name",
    [
        (Kind.E154, "E154", "E154", "A", "E154A"),
        (Kind.E140, "E140", "E140", "A", "E140A"),
        (Kind.E440, "E440", "E440", "E", "E440E"),
        (Kind.E2010, "E20-10", "E20-10", "B", "E20-10B"),
        (Kind.E440, "e440", "E440", "C", "E440C"),
        (Kind.E140, "E140", "E140", "", "E140"),
    ],
)
def test_open_reports_kind_name_and_revision(sim, kind, reported, device, revision, name):
    sim.place(kind, name=reported.encode())
    assert sim.SetDeviceName(0, device.encode(), revision.encode() or b"\0") == 1
    with quovex.open_module() as m:
        assert (m.kind, m.name, m.device_name, m.revision) == (kind, name, device, revision)
        assert not m.closed
        assert sim.LiveObjects() == 1
    assert m.closed
    assert sim.LiveObjects() == 0


def test_e440_firmware_is_loaded_when_it_does_not_run(sim):
    sim.place(Kind.E440, firmware_running=False)
    with quovex.open_module():
        assert sim.FirmwareRunning(0) == 1


@pytest.mark.parametrize(
    "setup, kind_index, code, message",
    [
        (lambda sim: None, 0, "NO_MODULE_FOUND", "no module answers in any of the 127 slots"),
        (lambda sim: sim.place(Kind.E440, name=b"E2010"), 255, "UNKNOWN_MODULE",
         "slot 0: the module reports \"E2010\", none of the four kinds"),
        (lambda sim: (sim.place(Kind.E440, firmware_running=False), sim.FailAlways(Kind.E440, sim.OP_LOAD_FIRMWARE)),
         2, "VENDOR", "slot 0: LoadFirmware failed in the vendor library"),
        (lambda sim: (sim.place(Kind.E2010), sim.SetInvalidHandle(0, 1)), 3, "VENDOR",
         "QueryHandle gave INVALID_HANDLE_VALUE"),
        (lambda sim: (sim.place(Kind.E140), sim.FailAlways(Kind.E140, sim.OP_QUERY_DESCRIPTION)), 1, "VENDOR",
         "QueryDescription failed"),
    ],
    ids=["empty", "unknown-name", "firmware", "invalid-handle", "description"],
)
def test_open_failure_says_what_was_found(sim, setup, kind_index, code, message):
    setup(sim)
    with pytest.raises(quovex.OpenError, match=message) as failure:
        quovex.open_module()
    assert failure.value.kind_index == kind_index
    assert failure.value.code == header_value("ERR_" + code)
    assert failure.value.function == "QX_OpenModule"
    assert str(failure.value).startswith("QX_OpenModule: ")
    assert sim.LiveObjects() == 0


def test_a_second_open_closes_the_first_module(open_kind, sim):
    first = open_kind(Kind.E140)
    second = quovex.open_module()
    assert first.closed and not second.closed
    assert sim.LiveObjects() == 1
    with pytest.raises(quovex.ModuleClosedError, match="QX_GetInputState: .*replaced by a later open_module"):
        first.read_digital_inputs()
    first.close()  # must not close the module that replaced it
    assert sim.LiveObjects() == 1 and not second.closed
    second.close()
    assert sim.LiveObjects() == 0


def test_a_failed_second_open_still_closes_the_first(open_kind, sim):
    first = open_kind(Kind.E154)
    sim.ClearSlot(0)
    with pytest.raises(quovex.OpenError):
        quovex.open_module()
    assert first.closed
    assert sim.LiveObjects() == 0


def test_closed_module_refuses_calls_naming_them(open_kind):
    m = open_kind(Kind.E440)
    m.close()
    m.close()  # twice is harmless
    quovex.close_module()  # and so is closing with none open
    calls = [
        (lambda: m.configure_adc(channels=[0], rate_khz=100.0), "configure_adc"),
        (lambda: m.sample(0), "QX_DoSingleAdcSample"),
        (lambda: m.adc_stream(), "QX_StartRealTimeAdcSampling"),
        (lambda: m.dac_stream(), "QX_StartRealTimeDacSampling"),
        (lambda: m.set_dac_voltage(1.0), "QX_SetDacVoltage"),
        (lambda: m.write_digital_outputs(1), "QX_SetOutputState"),
    ]
    for call, function in calls:
        with pytest.raises(quovex.ModuleClosedError) as failure:
            call()
        assert failure.value.function == function
        assert "E440 module object was closed" in str(failure.value)


def test_module_left_open_by_an_exception_is_closed(open_kind, sim):
    with pytest.raises(ZeroDivisionError):
        with open_kind(Kind.E2010) as m:
            1 / 0
    assert m.closed and sim.LiveObjects() == 0


def test_list_modules_tells_every_slot_that_answers_and_leaves_the_open_module(sim):
    sim.place(Kind.E140, slot=3)
    sim.place(Kind.E2010, slot=120)
    sim.place(Kind.E440, slot=7, name=b"XYZ")
    with quovex.open_module(slot=120) as m:
        assert (m.kind, str(m.kind), "%s" % m.kind) == (Kind.E2010, "E2010", "E2010")
        found = quovex.list_modules()
        assert [(i.slot, i.name, i.kind) for i in found] == [
            (3, "E140A", Kind.E140), (7, "XYZ", None), (120, "E20-10B", Kind.E2010)]
        assert not m.closed and m.read_digital_inputs() >= 0
    assert sim.LiveObjects() == 0


def test_open_in_a_slot_opens_that_module_or_says_why_not(sim):
    sim.place(Kind.E154, slot=0)
    sim.place(Kind.E140, slot=5)
    with quovex.open_module(slot=5) as m:
        assert m.kind == Kind.E140
    with pytest.raises(quovex.OpenError, match="QX_OpenModuleInSlot: no module answers in slot 4") as failure:
        quovex.open_module(slot=4)
    assert failure.value.code == header_value("ERR_NO_MODULE_FOUND")
    with pytest.raises(ValueError, match="slot"):
        quovex.open_module(slot=header_value("SLOT_COUNT"))


def test_the_library_version_is_the_headers():
    assert quovex.library_version() == (header_value("VERSION_MAJOR"), header_value("VERSION_MINOR"),
                                        header_value("VERSION_PATCH"))
