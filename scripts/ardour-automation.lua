-- Ardour's headless Lua session (ardour7-lua, dummy backend) for scripts/ardour-check: the plug-in in
-- both formats on MIDI tracks whose Kit lane is in Off, Play, Touch, Latch and Write, rolling while the lane
-- plays a Kit ramp, the host sets Kit between two steps and a controller learned for Kit moves.
-- Ardour must play to the end; then the controller alone moves Kit, and the session is saved.
--   TROMLEK_ARDOUR_STEP=make|play TROMLEK_ARDOUR_SESSION=DIR TROMLEK_URI=URI TROMLEK_ARDOUR_CC=N
--   ardour7-lua ardour-automation.lua
-- "make" creates the session with its tracks and saves it (the test then learns the controller in
-- the plug-ins' saved states); "play" loads it and rolls.
local step = os.getenv("TROMLEK_ARDOUR_STEP")
local folder = os.getenv("TROMLEK_ARDOUR_SESSION")
local modes = { Off = ARDOUR.AutoState.Off, Play = ARDOUR.AutoState.Play, Touch = ARDOUR.AutoState.Touch, Latch = ARDOUR.AutoState.Latch, Write = ARDOUR.AutoState.Write }
local formats = {
  { name = "vst3", type = ARDOUR.PluginType.VST3 },
  { name = "lv2", type = ARDOUR.PluginType.LV2 },
}

AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
AudioEngine:start(false)

if step == "make" then
  assert(create_session(folder, "automation", 48000), "no session")
  for _, format in ipairs(formats) do
    -- The LV2 by its URI, the VST3 (whose identifier is its class's) by its name.
    local info = nil
    for candidate in ARDOUR.LuaAPI.list_plugins():iter() do
      if candidate.type == format.type and
        (candidate.unique_id == os.getenv("TROMLEK_URI") or (format.name == "vst3" and candidate.name == "PV-TOLLIS")) then
        info = candidate
      end
    end
    assert(info ~= nil, "Ardour does not know the " .. format.name .. " plug-in")
    for mode, _ in pairs(modes) do
      local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
        ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, format.name .. "-" .. mode,
        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
      assert(tracks:size() == 1, "no track for " .. format.name)
    end
  end
  Session:save_state("", false, false, false, false, false)
  print("ardour session made")
  close_session()
  return
end

assert(load_session(folder, "automation"), "the session does not load")
local rate = Session:nominal_sample_rate()

-- The Kit control of a track's plug-in: named Kit (VST3), or the property of key kit (LV2).
local function kitControl(plugin)
  local automatable = plugin:to_automatable()
  for parameter in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(parameter, false)
    if not control:isnil() and (control:name() == "Kit" or control:name():sub(-4) == ":kit") then
      return control
    end
  end
  return nil
end

local lanes = {}
for track in Session:get_tracks():iter() do
  local mode = track:name():match("%-(%a+)$")
  local plugin = track:nth_plugin(0)
  assert(not plugin:isnil(), track:name() .. " has no plug-in")
  local control = kitControl(plugin)
  assert(control ~= nil, track:name() .. ": no Kit control")
  -- A ramp across every step over four seconds, which Touch and Latch play until touched.
  local list = control:alist()
  for i = 0, 40 do
    list:add(Temporal.timepos_t(math.floor(i * rate / 10)), control:lower() + (control:upper() - control:lower()) * i / 40,
      false, true)
  end
  control:set_automation_state(modes[mode])
  lanes[#lanes + 1] = { name = track:name(), control = control, insert = plugin:to_insert() }
end
print("ardour lanes: " .. #lanes)

-- A controller message through the MIDI parser, which hands it on as the bytes Ardour wants.
local parser = ARDOUR.RawMidiParser()
local function controller(insert, number, value)
  for _, byte in ipairs({ 0xB0, number, value }) do
    if parser:process_byte(byte) then
      insert:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end

local function roll()
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(200000)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
  assert(Session:transport_rolling(), "the transport does not roll")
end
local function stop()
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(300000)
end

-- The ramp alone for two seconds: Ardour sets Kit between its steps all the time, which the
-- plug-in must not answer, so the Touch and Latch lanes, never touched, keep their 41 points.
roll()
ARDOUR.LuaAPI.usleep(2000000)
stop()
for _, lane in ipairs(lanes) do
  print(string.format("ardour %s: %d points after the ramp alone", lane.name, lane.control:alist():size()))
end

-- Then Kit set between two steps while the lanes play, and the learned controller moving.
local learned = tonumber(os.getenv("TROMLEK_ARDOUR_CC"))
roll()
for i = 1, 50 do
  for _, lane in ipairs(lanes) do
    -- Values between two of Kit's five steps, as a host's control or a user sets them.
    local between = (i % 4 + 0.4) / 4
    lane.control:set_value(lane.control:lower() + (lane.control:upper() - lane.control:lower()) * between,
      PBD.GroupControlDisposition.NoGroup)
    controller(lane.insert, learned, (i * 13) % 128)
  end
  ARDOUR.LuaAPI.usleep(80000)
end
stop()
print("ardour played to the end at frame " .. Session:transport_sample())

-- Lanes off, the learned controller alone moves Kit to its fourth step (90 of 127): the VST3
-- plug-ins tell Ardour so, and the session saved now keeps it in the LV2 plug-ins' states.
for _, lane in ipairs(lanes) do
  lane.control:set_automation_state(ARDOUR.AutoState.Off)
end
for _ = 1, 5 do
  for _, lane in ipairs(lanes) do
    controller(lane.insert, learned, 90)
  end
  ARDOUR.LuaAPI.usleep(60000)
end
ARDOUR.LuaAPI.usleep(300000)
-- Where Kit's control stands, as a share of its range (0.75: the fourth of its five steps).
for _, lane in ipairs(lanes) do
  local control = lane.control
  print(string.format("ardour %s: Kit at %.3f", lane.name,
    (control:get_value() - control:lower()) / (control:upper() - control:lower())))
end
Session:save_state("", false, false, false, false, false)
close_session()
print("ardour closed the session")
