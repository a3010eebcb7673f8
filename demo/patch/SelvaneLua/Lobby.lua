-- The lobby module of version 1.1.0, brought by the patch. Shipped enciphered
-- like the one it replaces; its tables come with the patch archive.
local Lobby = {}

local function firstLine(path)
  local file = io.open(path)
  if not file then return nil end
  local line = file:read('*l')
  file:close()
  return line
end

function Lobby.Enter(param)
  Demo.say('lobby entered (' .. tostring(param) .. '), from the patched lobby script 1.1.0')
  for _, t in ipairs(require('SelvaneLua.Data.Tables')) do
    Demo.say('lobby table "' .. t.name .. '": ' .. t.seats .. ' players, ' .. t.rule)
  end
  Demo.say('patch notes:', firstLine('PatchNotes.txt') or 'none')
  Demo.say('demo complete')
end

return Lobby
