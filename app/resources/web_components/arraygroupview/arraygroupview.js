// The connected-arrays component: the live resource's connected array groups with their arrays'
// serials and firmware, refreshed every two seconds, and the identification of the arrays by
// their diodes' colours.
(function () {
  'use strict';

  var LIVE = 'com.brellix.session.LiveSessionResource';
  var REFRESH_MS = 2000;
  var view = { sources: [], colours: {}, identifying: false, status: 'Connecting...', session: false };
  window.zqArrayGroupView = view;

  function text(value) { return value === undefined || value === null ? '' : String(value); }

  function show(status) {
    view.status = status;
    document.getElementById('status').textContent = status;
  }

  function arraysOf(source) {
    var arrays = [];
    (source.inputStreams || []).forEach(function (group) {
      var attributes = group.attributes || {};
      if (attributes.ArraySerial !== undefined) arrays.push(attributes);
    });
    return arrays;
  }

  function groupName(source, index) {
    var group = source.arrayGroup || {};
    return text(group.Description) || 'Array group ' + (index + 1);
  }

  function render() {
    var list = document.getElementById('groups');
    list.textContent = '';
    view.sources.forEach(function (source, index) {
      var item = document.createElement('li');
      item.className = 'group';
      item.dataset.identifier = text(source.uniqueIdentifier);
      var title = document.createElement('h2');
      title.textContent = groupName(source, index);
      item.appendChild(title);
      arraysOf(source).forEach(function (attributes) {
        var serial = text(attributes.ArraySerial);
        var line = document.createElement('div');
        line.className = 'array';
        line.dataset.serial = serial;
        var led = document.createElement('span');
        led.className = 'led ' + text(view.colours[serial] || 'none');
        line.appendChild(led);
        var firmware = text(attributes.ArrayFirmwareVersion);
        line.appendChild(document.createTextNode(serial + (firmware ? ', fw ' + firmware : '')));
        item.appendChild(line);
      });
      list.appendChild(item);
    });
    show(view.sources.length === 0 ? 'No connected arrays' : '');
    var identify = document.getElementById('identify');
    identify.disabled = view.sources.length === 0;
    identify.textContent = view.identifying ? 'Stop identifying' : 'Identify arrays';
  }

  function refused(uri, reply) {
    show('The engine refused: ' + (reply && (reply.exception || reply.command || reply.reason) || uri));
  }

  function refresh() {
    zqBridge.send(LIVE + '.GetConnectedSources', { type: 'arrays' }, function (uri, reply) {
      if (!/GetConnectedSourcesResponse$/.test(uri)) {
        refused(uri, reply);
        return;
      }
      view.sources = (reply && reply.sources) || [];
      render();
    });
  }

  function identify() {
    var enable = !view.identifying;
    zqBridge.send(LIVE + '.DiodeIdentification', { onoff: enable ? 'enable' : 'disable' }, function (uri, reply) {
      if (!/DiodeIdentificationResponse$/.test(uri)) {
        refused(uri, reply);
        return;
      }
      view.identifying = enable;
      view.colours = {};
      ((reply && reply.arraydiodes) || []).forEach(function (entry) {
        view.colours[text(entry.serial)] = text(entry.color);
      });
      render();
    });
  }

  zqBridge.onSession = function (uri, reply) {
    if (!/StartSessionResponse$/.test(uri)) {
      show('No session: ' + (reply && reply.reason || uri));
      return;
    }
    view.session = true;
    refresh();
    setInterval(refresh, REFRESH_MS);
  };

  window.addEventListener('DOMContentLoaded', function () {
    if (window.zqNativeDarkModeEnabled) document.body.classList.add('dark');
    document.getElementById('identify').addEventListener('click', identify);
  });
})();
