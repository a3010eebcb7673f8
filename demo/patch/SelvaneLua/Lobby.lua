-- The lobby module of version 1.1.0, brought by the patch. Shipped enciphered
-- like the one it replaces; its tables come with the patch archive.
local say = Demo.say
local Lobby = {}

local firstLine = Demo.firstLine

local function logout()
  say('logout: back to the login scene')
  Demo.ChangeScene(Demo.LOGIN, 'logout')
end

function Lobby.Enter(param)
  say('lobby entered (' .. tostring(param) .. '), from the patched lobby script 1.1.0')
  for _, t in ipairs(require('SelvaneLua.Data.Tables')) do
    say('lobby table "' .. t.name .. '": ' .. t.seats .. ' players, ' .. t.rule)
  end
  say('patch notes:', firstLine('PatchNotes.txt') or 'none')
  local net = Selvane.GetNetComp()
  say('lobby: signed in as "' .. net:GetNickname() .. '" with', net:GetMoney(), 'coins')
  local setting = Selvane.GetEnvironment():GetSetting()
  local GameRoom = require('SelvaneLua.GameRoom')
  GameRoom.WatchPrizes()
  GameRoom.Play(function()
    require('SelvaneLua.LiveStream').Show(setting:GetTagData('liveStreamUrl'), logout)
  end)
end

return Lobby
