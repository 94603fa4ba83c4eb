-- A session for scripts/ardour-export-repeat (ardour7-lua, dummy backend): a MIDI track for each
-- word of TROMLEK_EXPORT_TRACKS ("vst3", "lv2": the plug-in in that format; "ace": Ardour's ACE
-- Reasonable Synth with an ACE EQ behind it, plug-ins of another maker), each with two lanes in
-- Play that jump between two values twenty times a second: Kit and Filter, or the EQ's first two
-- gains (none with TROMLEK_EXPORT_LANES=none). The notes are added to the saved session afterwards
-- (scripts/ardour-export-notes.py): Ardour's Lua makes no MIDI region.
--   TROMLEK_ARDOUR_SESSION=DIR TROMLEK_URI=URI TROMLEK_EXPORT_TRACKS="vst3 lv2" ardour7-lua ardour-export.lua
local folder = os.getenv("TROMLEK_ARDOUR_SESSION")
local wanted = os.getenv("TROMLEK_EXPORT_TRACKS") or "vst3 lv2"
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_sample_rate(48000)
AudioEngine:start(false)
-- Not "export": the session folder has a folder of that name.
assert(create_session(folder, "repeat", 48000), "no session")
local rate = Session:nominal_sample_rate()

local function find(kind)
  for c in ARDOUR.LuaAPI.list_plugins():iter() do
    if (kind == "vst3" and c.type == ARDOUR.PluginType.VST3 and c.name == "PV-TOLLIS") or
      (kind == "lv2" and c.type == ARDOUR.PluginType.LV2 and c.unique_id == os.getenv("TROMLEK_URI")) or
      (kind == "ace" and c.type == ARDOUR.PluginType.LV2 and c.name:find("Reasonable") ~= nil) then
      return c
    end
  end
  return nil
end

local tracks = {}
for kind in wanted:gmatch("%S+") do
  local info = find(kind)
  assert(info ~= nil, "Ardour knows no plug-in for " .. kind)
  -- Not the plug-in's word alone: a track named "ace" clashes with ports Ardour registers itself.
  local list = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "T" .. kind,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local track = list:front()
  if kind == "ace" then
    local eq = ARDOUR.LuaAPI.new_plugin(Session, "urn:ardour:a-eq", ARDOUR.PluginType.LV2, "")
    assert(not eq:isnil(), "Ardour knows no ACE EQ")
    track:add_processor_by_index(eq, 1, nil, true)
  end
  tracks[#tracks + 1] = { kind = kind, track = track }
end

-- TROMLEK_EXPORT_LANES=none leaves the tracks without lanes (scripts/ardour-program-change).
local withLanes = os.getenv("TROMLEK_EXPORT_LANES") ~= "none"
for _, t in ipairs(tracks) do
  if not withLanes then break end
  local automatable = t.track:nth_plugin(t.kind == "ace" and 1 or 0):to_automatable()
  local lanes = 0
  for parameter in automatable:all_automatable_params():iter() do
    local control = automatable:automation_control(parameter, false)
    if not control:isnil() and lanes < 2 then
      local name = control:name()
      local wantedLane
      if t.kind == "ace" then
        wantedLane = name:lower():find("gain") ~= nil
      else
        wantedLane = name == "Kit" or name:sub(-4) == ":kit" or name:lower():find("filter") ~= nil
      end
      if wantedLane then
        local list = control:alist()
        for i = 0, 160 do
          local share = (i % 2 == 0) and 0.1 or 0.9
          list:add(Temporal.timepos_t(math.floor(i * rate / 20)),
            control:lower() + (control:upper() - control:lower()) * share, false, true)
        end
        control:set_automation_state(ARDOUR.AutoState.Play)
        lanes = lanes + 1
        print("ardour " .. t.track:name() .. ": lane " .. name)
      end
    end
  end
  assert(lanes == 2, t.track:name() .. ": " .. lanes .. " lanes")
end
Session:save_state("", false, false, false, false, false)
print("ardour session made")
close_session()
