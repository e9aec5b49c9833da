// The magnifier's vertex stage. The program puts the version line in front of this text.
// The quad's model position goes on to the fragment stage, where the lens is measured in the same units
// as uCenter and uRadius; the texture coordinate picks the capture's pixel.

in vec3 inPosition;
in vec2 inTexcoord;

uniform mat4 modelViewProjectionMatrix;

out vec2 quadPosition;
out vec2 texcoord;

void main()
{
    quadPosition = inPosition.xy;
    texcoord = inTexcoord;
    gl_Position = modelViewProjectionMatrix * vec4(inPosition, 1.0);
}
