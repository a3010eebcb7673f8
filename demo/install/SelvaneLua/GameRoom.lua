-- The lobby's game room: joins the platform's Drovik table, sits down, lets
-- the robot player answer the hand the room deals, asks the inventory
-- service, and leaves. The prize list is reported as the platform grants it.
local say = Demo.say
local GameRoom = {}

local THEME = 'Drovik'
local SIT, DEAL, DISCARD = 1, 4, 5
local SEAT_REPLY, HAND_REPLY = 2, 8
local ECHO = 100
local SEATS_OBSERVER, TILES_SEQUENCE = 30, 40
local INVENTORY = 6

local SUITS = { 'm', 'p', 's', 'z' }

local function tileName(code)
  if code == nil or code == 255 then return '-' end
  return (code % 16 + 1) .. SUITS[math.floor(code / 16) + 1]
end

-- The dealt hand: 13 tiles (sorted) and the drawn one, as the robot takes them.
local function readHand(text)
  local hand = {}
  for code in (text:match('"hand":%[([^%]]*)%]') or ''):gmatch('%d+') do hand[#hand + 1] = tonumber(code) end
  while #hand < 13 do hand[#hand + 1] = 255 end
  hand[14] = tonumber(text:match('"drawn":(%d+)')) or 255
  return hand
end

local function handText(hand)
  local names = {}
  for i = 1, 13 do if hand[i] ~= 255 then names[#names + 1] = tileName(hand[i]) end end
  return table.concat(names, ' ') .. ', drawn ' .. tileName(hand[14])
end

-- The prizes the platform grants while the lobby runs.
function GameRoom.WatchPrizes()
  Selvane.GetFinanceComp():SetAutoGetPrizeCallback(function(kind, amount, text)
    say('prize list: the platform granted the listed prizes -', amount, 'of currency kind', kind, '("' .. text .. '")')
  end)
end

function GameRoom.Play(done)
  local game = Selvane.GetGameComp()
  local robot = QZ.GetRobotAI()
  local services = Selvane.GetServiceComp()

  local function askService()
    local inventory = {}
    local handler
    function inventory:OnCommand(type, text)
      if type == 1 then
        say('service ' .. INVENTORY .. ': the service received command', type, text)
      else
        say('service ' .. INVENTORY .. ': answered with command', type, text)
        say('game room: leaving')
        game:Leave()
      end
    end
    handler = services:CreateServiceClient(INVENTORY, 'Inventory', inventory)
    say('service ' .. INVENTORY .. ': sending command 1 "lantern?" (service state ' .. handler:GetState() .. ')')
    handler:SendCommand({ m_type = 1, m_content = 'lantern?' })
  end

  local room = {}
  function room:OnJoined(result)
    say('game room: joined "' .. THEME .. '" (result ' .. tostring(result) .. '), sitting down')
    game:SendCommand({ m_type = SIT, m_content = '{"sit":true}' })
  end
  function room:OnJoinFailed(result)
    say('game room: the join failed (result ' .. tostring(result) .. ')')
    Demo.failed('game room')
    done()
  end
  function room:OnLeft(reason)
    say('game room: left (reason ' .. tostring(reason) .. ')')
    game:ClearCallback()
    done()
  end
  function room:OnCurrencyExchange(reply)
    say('game room: currency exchange, result', reply.result)
  end
  function room:OnCommand(type, text)
    if type == ECHO + SIT or type == ECHO + DEAL or type == ECHO + DISCARD then
      say('game room: the room got command', type - ECHO, text)
      if type == ECHO + DISCARD then askService() end
    elseif type == SEAT_REPLY then
      say('game room: seated', text, '- asking for a hand')
      game:SendCommand({ m_type = DEAL, m_content = '{"deal":true}' })
    elseif type == HAND_REPLY then
      local hand = readHand(text)
      say('game room: the room dealt', handText(hand))
      robot:InitVariable()
      robot:SetUserHandCard(0, hand)
      local answer = { iPlayerAction = -1, play = -1 }
      robot:CountPlayerDesert1MJ(answer)
      local tile = hand[answer.play + 1]
      say('robot player: action', answer.iPlayerAction, '- discards', tileName(tile))
      game:SendCommand({ m_type = DISCARD, m_content = '{"discard":' .. tostring(tile) .. '}' })
    else
      say('game room: command', type, text)
    end
  end
  local seats = {}
  function seats:OnCommand(type, text) say('game room: seats', text) end
  local tiles = {}
  function tiles:HandleHeader(serial) end
  function tiles:HandleItem(text) say('game room: wall', text) end
  function tiles:HandleEnd(text) end

  game:RegisterCallback(room)
  game:AddCallbackForLuaObserver(SEATS_OBSERVER, seats)
  game:AddCallbackForLuaSequenceJsonCommand(TILES_SEQUENCE, tiles)
  say('game room: joining "' .. THEME .. '"')
  game:Join(THEME, { m_number = 1, m_phase = 1, m_contry = 1 })
end

return GameRoom
