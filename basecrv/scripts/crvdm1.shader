// The built-in map's surfaces: flat colours, so the renderer starts and
// crvdm1 draws with no game data beside this folder.

textures/crvdm1/floor
{
	{
		map $whiteimage
		rgbGen const ( 0.45 0.42 0.38 )
	}
}

textures/crvdm1/wall
{
	{
		map $whiteimage
		rgbGen const ( 0.55 0.5 0.44 )
	}
}

textures/crvdm1/ceiling
{
	{
		map $whiteimage
		rgbGen const ( 0.35 0.36 0.4 )
	}
}

textures/crvdm1/step
{
	{
		map $whiteimage
		rgbGen const ( 0.5 0.4 0.3 )
	}
}

textures/crvdm1/ramp
{
	{
		map $whiteimage
		rgbGen const ( 0.4 0.45 0.35 )
	}
}

textures/crvdm1/door
{
	{
		map $whiteimage
		rgbGen const ( 0.6 0.3 0.2 )
	}
}

textures/crvdm1/curve
{
	{
		map $whiteimage
		rgbGen const ( 0.3 0.4 0.55 )
	}
}
