// Marks the HUD's page so that its window stays see-through.
if (new URLSearchParams(location.search).get("window") === "hud") document.documentElement.classList.add("hud");
