// The client's own pictures: the plain fill, the console's panel and its
// font. The font is the game data's character sheet where that is present.

gfx/ui/white
{
	nopicmip
	{
		map $whiteimage
		blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		rgbGen vertex
		alphaGen vertex
	}
}

gfx/ui/console
{
	nopicmip
	{
		map $whiteimage
		rgbGen const ( 0.08 0.09 0.12 )
	}
}

gfx/ui/conchars
{
	nopicmip
	nomipmaps
	{
		map gfx/2d/bigchars
		blendfunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA
		rgbGen vertex
		alphaGen vertex
	}
}
