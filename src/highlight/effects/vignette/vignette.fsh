// The vignette's fragment stage: the clear disc inside uRadius of uCenter, the veil everywhere else.
// The program puts the version line in front of this text.
//
// The edge is hard on purpose: every fragment is either the disc (alpha 0) or the veil (alpha 1), so the
// blended pixels stay valid premultiplied colour for the compositor. A smoothed edge would write partial
// alpha with a full-strength colour and show a bright fringe around the disc.

in vec2 quadPosition;

uniform vec2 uCenter;
uniform float uRadius;
uniform vec4 uVignetteColor;
uniform vec4 uBackgroundColor;

out vec4 fragColor;

void main()
{
    fragColor = distance(quadPosition, uCenter) < uRadius ? uVignetteColor : uBackgroundColor;
}
